/*
 * Covers the two native steps of a PKCE sign-in: one makes the pair, the other trades the returned
 * code. Nothing is stored here between them. The caller receives the pair from the first call and
 * must send the matching verifier with the second.
 */
#include "commands/auth.h"
#include "commands/group.h"

#include "service/desktop_token.h"
#include "service/pkce.h"

namespace bml::commands {

namespace {

Result<Json> auth_pkce_begin(CommandContext&, const Args&) {
  auto pair = service::make_pkce_pair();
  if (!pair.ok()) return pair.error();
  return service::to_json(*pair);
}

Result<Json> auth_exchange_code(CommandContext&, const Args& args) {
  return service::exchange_auth_code(args.text("baseUrl"), args.text("code"),
                                     args.text("codeVerifier"), args.opt_text("deviceId"),
                                     args.opt_text("deviceName"));
}

using namespace decl;

constexpr ArgSpec kExchange[] = {{"baseUrl", Text, kReq},
                                 {"code", Text, kReq},
                                 {"codeVerifier", Text, kReq},
                                 {"deviceId", Text, kOpt},
                                 {"deviceName", Text, kOpt}};

// Making the pair is synchronous and answers on the invoking thread. The exchange talks to the
// account service, so it runs on a pool worker.
constexpr CommandSpec kCommands[] = {
    {"auth_pkce_begin", kSync, kNoArgs, kNoState, auth_pkce_begin},
    {"auth_exchange_code", kAsync, kExchange, kNoState, auth_exchange_code},
};

}  // namespace

std::span<const CommandSpec> auth_commands() {
  return kCommands;
}

}  // namespace bml::commands
