#include "commands/settings.h"
#include "commands/group.h"

#include "base/app_handle.h"
#include "base/event_sink.h"
#include "base/events.h"
#include "state/app_state.h"
#include "store/settings.h"

namespace bml::commands {

void emit_setting_changed(EventSink& sink, std::string_view window, std::string_view key,
                          std::string_view value) {
  namespace k = events::settings_changed;
  sink.emit(events::kSettingsChanged,
            Json{{k::kFrom, std::string(window)},
                 {k::kChanges, Json{{std::string(key), std::string(value)}}}});
}

namespace {

Json opt_text_json(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Result<Json> null_or(const Status& st) {
  if (!st.ok()) return st.error();
  return Json(nullptr);
}

Result<Json> settings_get(CommandContext& ctx, const Args& args) {
  auto v = store::settings_get(ctx.state->db, args.text("key"));
  if (!v.ok()) return v.error();
  return opt_text_json(*v);
}

Result<Json> settings_set(CommandContext& ctx, const Args& args) {
  const std::string& key = args.text("key");
  const std::string& value = args.text("value");
  if (auto st = store::settings_set(ctx.state->db, key, value); !st.ok()) return st.error();
  emit_setting_changed(ctx.app, ctx.window, key, value);
  return Json(nullptr);
}

Result<Json> settings_all(CommandContext& ctx, const Args&) {
  return store::settings_all(ctx.state->db);
}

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
constexpr ArgSpec kKeyValue[] = {{"key", Text, kReq}, {"value", Text, kReq}};
constexpr ArgSpec kKeyPlain[] = {{"key", Text, kReq}, {"plaintext", Text, kReq}};

// The two commands that use the master key run on the pool: a first fetch may wait on the
// Secret Service's unlock prompt for as long as the user takes.
constexpr CommandSpec kCommands[] = {
    {"settings_get", kSync, kKey, kState, settings_get},
    {"settings_set", kSync, kKeyValue, kState, settings_set},
    {"settings_all", kSync, kNoArgs, kState, settings_all},
    {"secret_set", kAsync, kKeyPlain, kState, secret_set},
    {"secret_get", kAsync, kKey, kState, secret_get},
    {"secret_has", kSync, kKey, kState, secret_has},
    {"secret_delete", kSync, kKey, kState, secret_delete},
};

}  // namespace

std::span<const CommandSpec> settings_commands() {
  return kCommands;
}

}  // namespace bml::commands
