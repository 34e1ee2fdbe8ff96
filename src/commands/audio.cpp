#include "commands/audio.h"

namespace bml::commands {

Result<Json> audio_start(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> audio_stop(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> audio_input_devices(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> audio_output_devices(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_autostart(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_status(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_stop(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_log(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_download_model(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_download_engine(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_ping(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> local_stt_transcribe(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
