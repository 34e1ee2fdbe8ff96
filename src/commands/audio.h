// Command group: Audio capture runs and the input and output device lists.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> audio_commands();

}  // namespace bml::commands
