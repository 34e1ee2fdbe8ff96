// Command handlers: Audio capture and the local speech-to-text server.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> audio_start(CommandContext& ctx, const Args& args);
Result<Json> audio_stop(CommandContext& ctx, const Args& args);
Result<Json> audio_input_devices(CommandContext& ctx, const Args& args);
Result<Json> audio_output_devices(CommandContext& ctx, const Args& args);
Result<Json> local_stt_autostart(CommandContext& ctx, const Args& args);
Result<Json> local_stt_status(CommandContext& ctx, const Args& args);
Result<Json> local_stt_stop(CommandContext& ctx, const Args& args);
Result<Json> local_stt_log(CommandContext& ctx, const Args& args);
Result<Json> local_stt_download_model(CommandContext& ctx, const Args& args);
Result<Json> local_stt_download_engine(CommandContext& ctx, const Args& args);
Result<Json> local_stt_ping(CommandContext& ctx, const Args& args);
Result<Json> local_stt_transcribe(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
