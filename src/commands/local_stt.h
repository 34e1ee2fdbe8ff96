// Command group: The local speech-to-text server: start, stop, status, log, ping, transcription,
// and the downloads of its engine and models.
#pragma once

#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> local_stt_commands();

}  // namespace bml::commands
