// Command handlers: Running generated Python code.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> run_python(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
