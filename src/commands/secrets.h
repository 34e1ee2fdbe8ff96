// Command group: Encrypted secrets: set, get, has and delete.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> secrets_commands();

}  // namespace bml::commands
