// Command handlers: What the application is and where its data lives, opening paths and launch targets, and
// screen-capture protection.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> app_info(CommandContext& ctx, const Args& args);
Result<Json> open_path(CommandContext& ctx, const Args& args);
Result<Json> launch_target(CommandContext& ctx, const Args& args);
Result<Json> screen_capture_set_hidden(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
