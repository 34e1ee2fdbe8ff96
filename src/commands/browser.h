// Command group: The in-app browser window.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> browser_commands();

}  // namespace bml::commands
