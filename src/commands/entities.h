// Command group: The entity store and its vector, keyword and hybrid searches.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> entities_commands();

}  // namespace bml::commands
