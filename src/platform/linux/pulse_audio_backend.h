// The audio-capture layer over libpulse (PulseAudio, and PipeWire through its PulseAudio
// server). Sources are the capture devices, output monitors included; a source's description
// is its shown name. Queries use a short-lived connection each; every stream has a connection
// and a threaded main loop of its own, whose thread runs the callbacks.
#pragma once

#include <memory>

#include "platform/audio_backend.h"

namespace bml::platform {

// The server is the one libpulse finds from the environment (PULSE_SERVER, the runtime
// directory); no daemon is spawned.
std::shared_ptr<AudioBackend> make_pulse_audio_backend();

}  // namespace bml::platform
