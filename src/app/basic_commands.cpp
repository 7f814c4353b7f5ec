#include "app/basic_commands.h"

#include "app_core/app_state.h"
#include "app/startup_services.h"

namespace qm {

void register_basic_commands(shell::CommandTable& table, const AppHandle& app) {
  table.add("get_version", [app](const shell::CommandArgs&, const shell::CommandContext&) -> shell::Reply {
    return OrderedJson(app.version());
  });
  table.add("advanced", [](const shell::CommandArgs&, const shell::CommandContext&) -> shell::Reply {
    return OrderedJson(advanced_mode());
  });
  table.add("open_settings", [app](const shell::CommandArgs&, const shell::CommandContext&) -> shell::Reply {
    app.services().open_settings_window(app);
    return OrderedJson(nullptr);
  });
}

}  // namespace qm
