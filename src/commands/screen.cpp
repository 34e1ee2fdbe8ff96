#include "commands/screen.h"

#include "shell/app_handle.h"

namespace bml::commands {

Result<Json> scan_screen(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> screen_monitors(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> screen_watch_start(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> screen_watch_stop(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> screen_watch_snapshot(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> assistant_size_quarter(CommandContext& ctx, const Args&) {
  ctx.app.size_assistant_quarter();
  return Json(nullptr);
}

}  // namespace bml::commands
