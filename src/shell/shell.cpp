#include "shell/shell.h"

namespace qm::shell {

Error no_windows_error() { return make_error("The shell has no windows."); }

Status Shell::create_window(const std::string&, const WindowOptions&) { return no_windows_error(); }
bool Shell::has_window(const std::string&) const { return false; }
Status Shell::show(const std::string&) { return no_windows_error(); }
Status Shell::hide(const std::string&) { return no_windows_error(); }
Status Shell::unminimize(const std::string&) { return no_windows_error(); }
Status Shell::focus(const std::string&) { return no_windows_error(); }
Status Shell::set_inner_size(const std::string&, Size) { return no_windows_error(); }
Status Shell::set_min_inner_size(const std::string&, std::optional<Size>) { return no_windows_error(); }
Status Shell::set_outer_position(const std::string&, Position) { return no_windows_error(); }
Status Shell::set_resizable(const std::string&, bool) { return no_windows_error(); }
Status Shell::set_pointer_hook(const std::string&, PointerHook) { return no_windows_error(); }
Status Shell::set_decorations(const std::string&, bool) { return no_windows_error(); }
Status Shell::set_skip_taskbar(const std::string&, bool) { return no_windows_error(); }
Result<bool> Shell::is_visible(const std::string&) const { return no_windows_error(); }
Result<Size> Shell::inner_size(const std::string&) const { return no_windows_error(); }
Result<Size> Shell::outer_size(const std::string&) const { return no_windows_error(); }
Result<Size> Shell::frame_size(const std::string&) const { return no_windows_error(); }
Result<Position> Shell::outer_position(const std::string&) const { return no_windows_error(); }
Result<Monitor> Shell::current_monitor(const std::string&) const { return no_windows_error(); }
Result<Monitor> Shell::primary_monitor() const { return no_windows_error(); }
Result<uint64_t> Shell::native_handle(const std::string&) const { return no_windows_error(); }
Result<std::string> Shell::current_url(const std::string&) const { return no_windows_error(); }

void Shell::file_dialog(const FileDialogOptions&, FileDialogDone done) {
  if (done) done({});
}
void Shell::message_dialog(const MessageDialogOptions&, MessageDialogDone done) {
  if (done) done(false);
}
Status Shell::open_url(const std::string&) { return no_windows_error(); }

Status Shell::create_tray(TrayOptions) { return no_windows_error(); }
Status Shell::set_tray_menu(std::vector<TrayMenuItem>) { return no_windows_error(); }
Status Shell::set_tray_tooltip(const std::string&) { return no_windows_error(); }

}  // namespace qm::shell
