// Command group: The account service: sign-in, token minting, proxied and streamed model calls.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> proxy_commands();

}  // namespace bml::commands
