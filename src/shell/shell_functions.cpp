#include "shell/shell_functions.h"

namespace qm::shell {

FileDialogOptions file_dialog_options(const Json& raw, bool save, const std::string& window) {
  FileDialogOptions o;
  o.save = save;
  o.parent_window = window;
  if (!raw.is_object()) return o;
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
  return o;
}

MessageDialogOptions message_dialog_options(const Json& raw, const std::string& window) {
  MessageDialogOptions o;
  o.parent_window = window;
  if (!raw.is_object()) return o;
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
  return o;
}

void register_shell_functions(CommandTable& table, Shell& shell, const PermissionSet& permissions,
                              WindowFunctions window) {
  table.add("shell:window.hide",
            [hide = window.hide](const CommandArgs&, const CommandContext& c) -> Reply {
              if (hide) hide(c.window);
              return OrderedJson(nullptr);
            });
  table.add("shell:window.start_dragging",
            [drag = window.start_dragging](const CommandArgs&, const CommandContext& c) -> Reply {
              if (!drag) return make_error("The window cannot be moved now.");
              return drag(c.window);
            });
  auto file_dialog_function = [&shell](bool save) {
    return [&shell, save](const CommandArgs& args, const CommandContext& c, Responder responder) {
      const FileDialogOptions o = file_dialog_options(args.raw(), save, c.window);
      const bool multiple = o.multiple;
      shell.file_dialog(o, [responder, multiple](std::vector<std::string> paths) {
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
  table.add_async("shell:dialog.open", file_dialog_function(false));
  table.add_async("shell:dialog.save", file_dialog_function(true));
  table.add_async("shell:dialog.message",
                  [&shell](const CommandArgs& args, const CommandContext& c, Responder responder) {
                    shell.message_dialog(message_dialog_options(args.raw(), c.window),
                                         [responder](bool accepted) { responder.reply(accepted); });
                  });
  table.add("shell:opener.open_url",
            [&shell, &permissions](const CommandArgs& args, const CommandContext&) -> Reply {
              auto url = args.text("url");
              if (!url) return url.error();
              if (!permissions.allows_url(*url)) {
                return make_error("The URL " + *url + " is not allowed.");
              }
              Status opened = shell.open_url(*url);
              if (!opened) return opened.error();
              return OrderedJson(nullptr);
            });
}

}  // namespace qm::shell
