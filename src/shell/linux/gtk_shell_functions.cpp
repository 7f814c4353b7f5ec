#include "shell/linux/gtk_shell_impl.h"
#include "shell/shell_functions.h"

namespace qm::shell {

void GtkShell::Impl::register_shell_functions() {
  WindowFunctions window;
  window.hide = [this](const std::string& label) {
    if (WindowRecord* r = find(label)) gtk_widget_hide(GTK_WIDGET(r->window));
  };
  window.start_dragging = [this](const std::string& label) -> Reply {
    WindowRecord* r = find(label);
    if (!r || r->press_button == 0) return make_error("The window cannot be moved now.");
    if (r->press_button == GDK_BUTTON_PRIMARY && r->pointer_hook) {
      // The window moves itself; its hook sees the move through.
      PointerReply reply =
          to_hook(*r, PointerEvent::Kind::move_request, 0, 0, r->press_x, r->press_y);
      if (reply.taken) return OrderedJson(nullptr);
    }
    gtk_window_begin_move_drag(r->window, static_cast<gint>(r->press_button), r->press_x,
                               r->press_y, r->press_time);
    return OrderedJson(nullptr);
  };
  qm::shell::register_shell_functions(shell_functions, *self, permissions, std::move(window));
}

}  // namespace qm::shell
