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
  constexpr auto& e = events::kSettingsChanged;
  sink.emit(e, Json{{e.key("from"), std::string(window)},
                    {e.key("changes"), Json{{std::string(key), std::string(value)}}}});
}

namespace {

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
