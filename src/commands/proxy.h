// Command group: Proxied and streamed model calls through the account service, and stream
// cancellation.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> proxy_commands();

}  // namespace bml::commands
