#include "commands/secrets.h"
#include "commands/group.h"

#include <functional>
#include <optional>
#include <string>

#include "state/app_state.h"
#include "store/settings.h"
#include "util/thread_entry.h"

namespace bml::commands {

namespace {

// Runs `step` on this worker once the master key is at hand, or hands on the failure of its
// fetch. While another secret call waits on the unlock prompt, `step` is kept instead and runs
// on that call's worker when the prompt is answered: calls waiting for the key hold no worker
// of their own, and a burst of them sees one prompt.
void with_master_key(AppState* state, const Settle& settle, std::function<Result<Json>()> step) {
  state->master_key->with_fetch_turn([settle, step = std::move(step)](Status fetched) {
    if (!fetched.ok()) return settle(fetched.error());
    std::optional<Result<Json>> out;
    if (auto escaped = catch_escaped([&] { out = step(); })) {
      log_escaped_exception("secret call", *escaped);
      out = Result<Json>(AppError::io("unexpected failure: " + *escaped));
    }
    settle(std::move(*out));
  });
}

Result<Json> secret_set_now(AppState* state, const std::string& key, const std::string& text) {
  return null_or(store::secret_set(state->db, *state->master_key, key, text));
}

Result<Json> secret_get_now(AppState* state, const std::string& key) {
  auto v = store::secret_get(state->db, *state->master_key, key);
  if (!v.ok()) return v.error();
  return opt_text_json(*v);
}

void secret_set(CommandContext& ctx, const Args& args, Settle settle) {
  with_master_key(ctx.state, settle,
                  [state = ctx.state, key = args.text("key"), text = args.text("plaintext")] {
                    return secret_set_now(state, key, text);
                  });
}

void secret_get(CommandContext& ctx, const Args& args, Settle settle) {
  const std::string& key = args.text("key");
  // An absent secret, or one the cached key opens, answers here without asking the key store.
  if (!store::secret_get_needs_key_fetch(ctx.state->db, *ctx.state->master_key, key)) {
    return settle(secret_get_now(ctx.state, key));
  }
  with_master_key(ctx.state, settle,
                  [state = ctx.state, key]() { return secret_get_now(state, key); });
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

// The two commands that use the master key are deferred: a first fetch may wait on the Secret
// Service's unlock prompt (until the user answers, or the master key's bound, which answers them
// as locked), and the calls that come meanwhile wait for its outcome without a worker each.
constexpr CommandSpec kCommands[] = {
    {"secret_set", kDeferred, kKeyPlain, kState, nullptr, kNoPermission, kSharedLane, secret_set},
    {"secret_get", kDeferred, kKey, kState, nullptr, kNoPermission, kSharedLane, secret_get},
    {"secret_has", kSync, kKey, kState, secret_has},
    {"secret_delete", kSync, kKey, kState, secret_delete},
};

}  // namespace

std::span<const CommandSpec> secrets_commands() {
  return kCommands;
}

}  // namespace bml::commands
