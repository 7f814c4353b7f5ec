#include "shell/linux/gtk_shell_impl.h"

namespace qm::shell {

void GtkShell::Impl::register_shell_functions() {
  shell_functions.add("shell:window.hide", [this](const CommandArgs&, const CommandContext& c) -> Reply {
    if (WindowRecord* r = find(c.window)) gtk_widget_hide(GTK_WIDGET(r->window));
    return OrderedJson(nullptr);
  });
  shell_functions.add("shell:window.start_dragging",
                      [this](const CommandArgs&, const CommandContext& c) -> Reply {
                        WindowRecord* r = find(c.window);
                        if (!r || r->press_button == 0) {
                          return make_error("The window cannot be moved now.");
                        }
                        if (r->press_button == GDK_BUTTON_PRIMARY && r->pointer_hook) {
                          // The window moves itself; its hook sees the move through.
                          PointerReply reply = to_hook(*r, PointerEvent::Kind::move_request, 0, 0,
                                                       r->press_x, r->press_y);
                          if (reply.taken) return OrderedJson(nullptr);
                        }
                        gtk_window_begin_move_drag(r->window, static_cast<gint>(r->press_button),
                                                   r->press_x, r->press_y, r->press_time);
                        return OrderedJson(nullptr);
                      });
  auto file_dialog_function = [this](bool save) {
    return [this, save](const CommandArgs& args, const CommandContext& c, Responder responder) {
      const Json& raw = args.raw();
      FileDialogOptions o;
      o.save = save;
      o.parent_window = c.window;
      if (raw.contains("title") && raw["title"].is_string()) o.title = raw["title"];
      if (raw.contains("directory") && raw["directory"].is_boolean()) o.directory = raw["directory"];
      if (raw.contains("multiple") && raw["multiple"].is_boolean()) o.multiple = raw["multiple"];
      if (raw.contains("defaultPath") && raw["defaultPath"].is_string()) {
        o.default_path = raw["defaultPath"].get<std::string>();
      }
      if (raw.contains("filters") && raw["filters"].is_array()) {
        for (const Json& f : raw["filters"]) {
          if (!f.is_object()) continue;
          FileFilter filter;
          if (f.contains("name") && f["name"].is_string()) filter.name = f["name"];
          if (f.contains("extensions") && f["extensions"].is_array()) {
            for (const Json& e : f["extensions"]) {
              if (e.is_string()) filter.extensions.push_back(e);
            }
          }
          o.filters.push_back(std::move(filter));
        }
      }
      const bool multiple = o.multiple;
      self->file_dialog(o, [responder, multiple](std::vector<std::string> paths) {
        if (paths.empty()) {
          responder.reply(nullptr);
        } else if (multiple) {
          responder.reply(OrderedJson(paths));
        } else {
          responder.reply(OrderedJson(paths.front()));
        }
      });
    };
  };
  shell_functions.add_async("shell:dialog.open", file_dialog_function(false));
  shell_functions.add_async("shell:dialog.save", file_dialog_function(true));
  shell_functions.add_async(
      "shell:dialog.message",
      [this](const CommandArgs& args, const CommandContext& c, Responder responder) {
        const Json& raw = args.raw();
        MessageDialogOptions o;
        o.parent_window = c.window;
        if (raw.contains("message") && raw["message"].is_string()) o.message = raw["message"];
        if (raw.contains("title") && raw["title"].is_string()) o.title = raw["title"];
        const std::string kind = raw.value("kind", std::string("info"));
        o.kind = kind == "warning" ? MessageKind::warning
                 : kind == "error" ? MessageKind::error
                                   : MessageKind::info;
        const std::string buttons = raw.value("buttons", std::string("ok"));
        o.buttons = buttons == "yes_no"      ? MessageButtons::yes_no
                    : buttons == "ok_cancel" ? MessageButtons::ok_cancel
                                             : MessageButtons::ok;
        self->message_dialog(o, [responder](bool accepted) { responder.reply(accepted); });
      });
  shell_functions.add("shell:opener.open_url",
                      [this](const CommandArgs& args, const CommandContext&) -> Reply {
                        auto url = args.text("url");
                        if (!url) return url.error();
                        if (!permissions.allows_url(*url)) {
                          return make_error("The URL " + *url + " is not allowed.");
                        }
                        Status opened = self->open_url(*url);
                        if (!opened) return opened.error();
                        return OrderedJson(nullptr);
                      });
}

}  // namespace qm::shell
