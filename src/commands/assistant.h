// Command group: The assistant (overlay) window's size.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> assistant_commands();

}  // namespace bml::commands
