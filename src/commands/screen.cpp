#include "commands/screen.h"
#include "commands/group.h"

#include "base/app_handle.h"

namespace bml::commands {

namespace {

Result<Json> scan_screen(CommandContext&, const Args&) {
  return not_available_yet();
}
Result<Json> screen_monitors(CommandContext&, const Args&) {
  return not_available_yet();
}
Result<Json> screen_watch_start(CommandContext&, const Args&) {
  return not_available_yet();
}
Result<Json> screen_watch_stop(CommandContext&, const Args&) {
  return not_available_yet();
}
Result<Json> screen_watch_snapshot(CommandContext&, const Args&) {
  return not_available_yet();
}
Result<Json> assistant_size_quarter(CommandContext& ctx, const Args&) {
  ctx.app.size_assistant_quarter();
  return Json(nullptr);
}

using namespace decl;

constexpr ArgSpec kMonitor[] = {{"monitor", Integer, kOpt}};
constexpr ArgSpec kWatchStart[] = {{"runId", Text, kReq},
                                   {"monitor", Integer, kOpt},
                                   {"intervalMs", Integer, kOpt},
                                   {"settleMs", Integer, kOpt}};
constexpr ArgSpec kSnapshot[] = {{"includePrevious", Boolean, kOpt}};

constexpr CommandSpec kCommands[] = {
    {"scan_screen", kAsync, kMonitor, kNoState, scan_screen},
    {"screen_monitors", kAsync, kNoArgs, kNoState, screen_monitors},
    {"screen_watch_start", kAsync, kWatchStart, kState, screen_watch_start},
    {"screen_watch_stop", kAsync, kNoArgs, kState, screen_watch_stop},
    {"screen_watch_snapshot", kAsync, kSnapshot, kState, screen_watch_snapshot},
    {"assistant_size_quarter", kSync, kNoArgs, kNoState, assistant_size_quarter},
};

}  // namespace

std::span<const CommandSpec> screen_commands() {
  return kCommands;
}

}  // namespace bml::commands
