// Command handlers: The in-app browser window.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> browser_open(CommandContext& ctx, const Args& args);
Result<Json> browser_navigate(CommandContext& ctx, const Args& args);
Result<Json> browser_set_visible(CommandContext& ctx, const Args& args);
Result<Json> browser_close(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
