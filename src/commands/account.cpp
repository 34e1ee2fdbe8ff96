/*
 * Passes a call's text arguments to the desktop token service and returns its result, token or
 * error, unchanged.
 */
#include "commands/account.h"
#include "commands/group.h"

#include "service/desktop_token.h"

namespace bml::commands {

namespace {

Result<Json> account_mint_token(CommandContext&, const Args& args) {
  return service::mint_desktop_token(args.text("baseUrl"), args.text("bearer"),
                                     args.opt_text("deviceId"), args.opt_text("deviceName"));
}

using namespace decl;

constexpr ArgSpec kMint[] = {{"baseUrl", Text, kReq},
                             {"bearer", Text, kReq},
                             {"deviceId", Text, kOpt},
                             {"deviceName", Text, kOpt}};

// Async sends the handler to a pool worker, so the minting does not hold up the thread that
// invoked the command. With kNoState the call also works before the application state is managed.
constexpr CommandSpec kCommands[] = {
    {"account_mint_token", kAsync, kMint, kNoState, account_mint_token},
};

}  // namespace

std::span<const CommandSpec> account_commands() {
  return kCommands;
}

}  // namespace bml::commands
