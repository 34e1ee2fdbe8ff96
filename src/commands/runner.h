// Command group: Running generated Python code.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> runner_commands();

}  // namespace bml::commands
