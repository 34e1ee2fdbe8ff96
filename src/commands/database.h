// Command handlers: Database health and the full wipe.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> db_health(CommandContext& ctx, const Args& args);
Result<Json> data_wipe_all(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
