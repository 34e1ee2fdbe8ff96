#include "commands/screen.h"
#include "commands/group.h"
#include "commands/settings.h"

#include "base/app_handle.h"
#include "platform/screen_source.h"
#include "screen/scan.h"
#include "screen/watch_control.h"
#include "state/app_state.h"
#include "store/setting_keys.h"
#include "store/settings.h"

namespace bml::commands {

namespace {

Result<Json> scan_screen(CommandContext&, const Args& args) {
  auto source = platform::open_x11_screen_source();
  auto png = screen::scan_monitor(*source, args.opt_integer("monitor"));
  if (!png.ok()) return png.error();
  return Json(std::move(png).value());
}

Result<Json> screen_monitors(CommandContext&, const Args&) {
  auto source = platform::open_x11_screen_source();
  return screen::list_monitors(*source);
}

Result<Json> screen_watch_start(CommandContext& ctx, const Args& args) {
  EventSink* sink = &ctx.app;  // the running application outlives every watcher
  screen::WatchDeps deps{
      platform::open_x11_screen_source, screen::steady_watch_clock(),
      [sink](const std::string& name, const Json& payload) { sink->emit(name, payload); }};
  screen::WatchStartArgs start{args.text("runId"), args.opt_integer("monitor"),
                               args.opt_integer("intervalMs"), args.opt_integer("settleMs")};
  auto st = screen::start_watch(screen::watch_slot(*ctx.state), start, deps);
  if (!st.ok()) return st.error();
  return Json(nullptr);
}

Result<Json> screen_watch_stop(CommandContext& ctx, const Args&) {
  screen::stop_watch(screen::watch_slot(*ctx.state));
  return Json(nullptr);
}

Result<Json> screen_watch_snapshot(CommandContext& ctx, const Args& args) {
  return screen::watch_snapshot(screen::watch_slot(*ctx.state),
                                args.opt_boolean("includePrevious").value_or(false));
}

Result<Json> screen_capture_set_hidden(CommandContext& ctx, const Args& args) {
  const bool hidden = args.boolean("hidden");
  const std::string_view stored = hidden ? "1" : "0";
  if (auto st = store::settings_set(ctx.state->db, setting_keys::kCaptureHidden, stored);
      !st.ok()) {
    return st.error();
  }
  emit_setting_changed(ctx.app, ctx.window, setting_keys::kCaptureHidden, stored);
  ctx.app.set_capture_hidden("main", hidden);
  ctx.app.set_capture_hidden("assistant", true);
  return Json(nullptr);
}

using namespace decl;

constexpr ArgSpec kMonitor[] = {{"monitor", Integer, kOpt}};
constexpr ArgSpec kWatchStart[] = {{"runId", Text, kReq},
                                   {"monitor", Integer, kOpt},
                                   {"intervalMs", Integer, kOpt},
                                   {"settleMs", Integer, kOpt}};
constexpr ArgSpec kHidden[] = {{"hidden", Boolean, kReq}};
constexpr ArgSpec kSnapshot[] = {{"includePrevious", Boolean, kOpt}};

constexpr CommandSpec kCommands[] = {
    {"scan_screen", kAsync, kMonitor, kNoState, scan_screen},
    {"screen_monitors", kAsync, kNoArgs, kNoState, screen_monitors},
    {"screen_watch_start", kAsync, kWatchStart, kState, screen_watch_start},
    {"screen_watch_stop", kAsync, kNoArgs, kState, screen_watch_stop},
    {"screen_watch_snapshot", kAsync, kSnapshot, kState, screen_watch_snapshot},
    {"screen_capture_set_hidden", kSync, kHidden, kState, screen_capture_set_hidden},
};

}  // namespace

std::span<const CommandSpec> screen_commands() {
  return kCommands;
}

}  // namespace bml::commands
