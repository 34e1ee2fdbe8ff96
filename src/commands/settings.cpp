#include "commands/settings.h"
#include "commands/group.h"

#include "state/app_state.h"
#include "store/settings.h"

namespace bml::commands {

namespace {

Result<Json> settings_get(CommandContext& ctx, const Args& args) {
  auto v = store::settings_get(ctx.state->db, args.text("key"));
  if (!v.ok()) return v.error();
  return opt_text_json(*v);
}

Result<Json> settings_set(CommandContext& ctx, const Args& args) {
  return null_or(store::settings_set(ctx.state->db, args.text("key"), args.text("value")));
}

Result<Json> settings_all(CommandContext& ctx, const Args&) {
  return store::settings_all(ctx.state->db);
}

using namespace decl;

constexpr ArgSpec kKey[] = {{"key", Text, kReq}};
constexpr ArgSpec kKeyValue[] = {{"key", Text, kReq}, {"value", Text, kReq}};

constexpr CommandSpec kCommands[] = {
    {"settings_get", kSync, kKey, kState, settings_get},
    {"settings_set", kSync, kKeyValue, kState, settings_set},
    {"settings_all", kSync, kNoArgs, kState, settings_all},
};

}  // namespace

std::span<const CommandSpec> settings_commands() {
  return kCommands;
}

}  // namespace bml::commands
