#pragma once
// The account commands of the settings page: `api_status`, `api_check`,
// `api_save_token` (argument "token") and `api_clear_token`.
//
// `api_check` is asynchronous: its request runs on a worker thread of its own
// and answers from there, so the command thread never waits for the network.

#include "account/verify.h"

namespace qm::shell {
class CommandTable;
}

namespace qm::account {

void register_account_commands(shell::CommandTable& table, const VerifyOptions& options = {});

}  // namespace qm::account
