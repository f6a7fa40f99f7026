// Account commands: the sign-in code exchange. Its answer is the token reply, unchanged;
// nothing of it is kept or logged here.
#include "base/runtime.h"
#include "commands/bodies.h"
#include "commands/token_exchange.h"
#include "ipc/command_records.h"
#include "ipc/record.h"

namespace nolu::commands {
namespace {

Result<std::string> auth_exchange_code(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto input, call.args.required<ipc::AuthExchangeCodeInput>("input"));
  NOLU_ASSIGN_OR_RETURN(
      auto tokens, rt::run_blocking_command<ipc::AuthTokenResponse>(call.name(), [input = std::move(input)]() mutable {
        return exchange_authorization_code(std::move(input));
      }));
  return ipc::write_text(tokens);
}

}  // namespace

void add_account_bodies(CommandBodies& bodies) { bodies["auth_exchange_code"] = auth_exchange_code; }

}  // namespace nolu::commands
