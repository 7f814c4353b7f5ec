#include "autostart/autostart_commands.h"

namespace qm::autostart {

void register_autostart_commands(shell::CommandTable& table, StartupOps ops) {
  table.add("get_autostart",
            [ops](const shell::CommandArgs&, const shell::CommandContext&) -> shell::Reply {
              return autostart_state_json(read_autostart_state(ops));
            });
  table.add("set_autostart",
            [ops](const shell::CommandArgs& args, const shell::CommandContext&) -> shell::Reply {
              auto enabled = args.flag("enabled");
              if (!enabled) return enabled.error();
              if (Status written = write_autostart_entry(ops, *enabled); !written) {
                return written.error();
              }
              return autostart_state_json(read_autostart_state(ops));
            });
}

}  // namespace qm::autostart
