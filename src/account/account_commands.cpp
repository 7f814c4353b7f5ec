#include "account/account_commands.h"

#include <exception>

#include "account/token.h"
#include "platform/worker.h"
#include "shell/command_table.h"

namespace qm::account {
namespace {

shell::Reply status_reply(const ApiStatus& status) { return api_status_json(status); }

shell::Reply status_or_error(const Status& done) {
  if (!done) return done.error();
  return OrderedJson(nullptr);
}

}  // namespace

void register_account_commands(shell::CommandTable& table, const VerifyOptions& options) {
  table.add_on_worker("api_status", [](const shell::CommandArgs&, const shell::CommandContext&) {
    return status_reply(current_api_status());
  });
  // The checks run one after another on a worker that lives as long as the
  // table; a check not begun when the table goes is answered as ended.
  auto checks = std::make_shared<platform::Worker>("qm-api-check");
  table.add_async("api_check", [options, checks](const shell::CommandArgs&,
                                                 const shell::CommandContext&,
                                                 shell::Responder responder) {
    const Status queued = checks->post([options, responder] {
      try {
        Result<std::string> email = verify_token(options);
        if (!email) return responder.reject(email.message());
        ApiStatus status = current_api_status();
        status.email = *email;
        responder.answer(status_reply(status));
      } catch (const std::exception& e) {
        responder.reject(std::string("the token check failed: ") + e.what());
      } catch (...) {
        responder.reject("the token check failed");
      }
    });
    if (!queued) responder.reject("the token check could not be started: " + queued.message());
  });
  table.add_on_worker("api_save_token", [](const shell::CommandArgs& args, const shell::CommandContext&) {
    auto token = args.text("token");
    if (!token) return shell::Reply(token.error());
    return status_or_error(save_token(*token));
  });
  table.add_on_worker("api_clear_token", [](const shell::CommandArgs&, const shell::CommandContext&) {
    return status_or_error(clear_token());
  });
}

}  // namespace qm::account
