// Command group: What the application is and where its data lives.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> app_commands();

}  // namespace bml::commands
