// Command group: Sign-in with the account service: the PKCE pair and the exchange of the returned
// code.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> auth_commands();

}  // namespace bml::commands
