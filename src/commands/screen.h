// Command handlers: Screen capture, the screen watcher and the overlay window size.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> scan_screen(CommandContext& ctx, const Args& args);
Result<Json> screen_monitors(CommandContext& ctx, const Args& args);
Result<Json> screen_watch_start(CommandContext& ctx, const Args& args);
Result<Json> screen_watch_stop(CommandContext& ctx, const Args& args);
Result<Json> screen_watch_snapshot(CommandContext& ctx, const Args& args);
Result<Json> assistant_size_quarter(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
