// Command group: Screen capture, the screen watcher and the overlay window size.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> screen_commands();

}  // namespace bml::commands
