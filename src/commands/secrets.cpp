#include "commands/secrets.h"
#include "commands/group.h"

#include "state/app_state.h"
#include "store/settings.h"

namespace bml::commands {

namespace {

Result<Json> secret_set(CommandContext& ctx, const Args& args) {
  return null_or(store::secret_set(ctx.state->db, *ctx.state->master_key, args.text("key"),
                                   args.text("plaintext")));
}

Result<Json> secret_get(CommandContext& ctx, const Args& args) {
  auto v = store::secret_get(ctx.state->db, *ctx.state->master_key, args.text("key"));
  if (!v.ok()) return v.error();
  return opt_text_json(*v);
}

Result<Json> secret_has(CommandContext& ctx, const Args& args) {
  auto v = store::secret_has(ctx.state->db, args.text("key"));
  if (!v.ok()) return v.error();
  return Json(*v);
}

Result<Json> secret_delete(CommandContext& ctx, const Args& args) {
  return null_or(store::secret_delete(ctx.state->db, args.text("key")));
}

using namespace decl;

constexpr ArgSpec kKey[] = {{"key", Text, kReq}};
constexpr ArgSpec kKeyPlain[] = {{"key", Text, kReq}, {"plaintext", Text, kReq}};

// The two commands that use the master key run on the pool: a first fetch may wait on the
// Secret Service's unlock prompt for as long as the user takes.
constexpr CommandSpec kCommands[] = {
    {"secret_set", kAsync, kKeyPlain, kState, secret_set},
    {"secret_get", kAsync, kKey, kState, secret_get},
    {"secret_has", kSync, kKey, kState, secret_has},
    {"secret_delete", kSync, kKey, kState, secret_delete},
};

}  // namespace

std::span<const CommandSpec> secrets_commands() {
  return kCommands;
}

}  // namespace bml::commands
