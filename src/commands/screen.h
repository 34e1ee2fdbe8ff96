// Command group: Screen capture, the screen watcher and the windows' capture protection.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> screen_commands();

}  // namespace bml::commands
