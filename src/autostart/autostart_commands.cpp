#include "autostart/autostart_commands.h"

namespace qm::autostart {

// The entry and its marker are read from the system: off the main thread.
void register_autostart_commands(shell::CommandTable& table, StartupOps ops) {
  table.add_on_worker("get_autostart",
            [ops](const shell::CommandArgs&, const shell::CommandContext&) -> shell::Reply {
              return autostart_state_json(read_autostart_state(ops));
            });
  table.add_on_worker("set_autostart",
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
