// Command group: Database health and the full wipe.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> database_commands();

}  // namespace bml::commands
