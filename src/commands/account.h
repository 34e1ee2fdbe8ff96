// Command group: The signed-in account: minting a desktop token.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> account_commands();

}  // namespace bml::commands
