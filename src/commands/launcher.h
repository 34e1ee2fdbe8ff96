// Command group: Opening a path, a meeting service or a web page with the desktop.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> launcher_commands();

}  // namespace bml::commands
