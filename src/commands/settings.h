// Command handlers: Plain settings and encrypted secrets.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> settings_get(CommandContext& ctx, const Args& args);
Result<Json> settings_set(CommandContext& ctx, const Args& args);
Result<Json> settings_all(CommandContext& ctx, const Args& args);
Result<Json> secret_set(CommandContext& ctx, const Args& args);
Result<Json> secret_get(CommandContext& ctx, const Args& args);
Result<Json> secret_has(CommandContext& ctx, const Args& args);
Result<Json> secret_delete(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
