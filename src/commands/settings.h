// Command group: Plain settings and encrypted secrets.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> settings_commands();

}  // namespace bml::commands
