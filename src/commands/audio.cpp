/*
 * Translates page calls into calls on the audio session and device code. Starting and stopping
 * work on the run kept in the application state, so both entries declare kState. The device lists
 * need only the current backend and can be asked for before the state exists. All four are
 * synchronous and run on the invoking thread.
 */
#include "commands/audio.h"
#include "commands/group.h"

#include "audio/devices.h"
#include "audio/session.h"
#include "base/app_handle.h"

namespace bml::commands {

namespace {

// Optional arguments are passed on still optional, so an absent one stays distinguishable from an
// empty text and no default is chosen here.
Result<Json> audio_start(CommandContext& ctx, const Args& args) {
  audio::AudioStartArgs a;
  a.run_id = args.text("runId");
  a.source = args.opt_text("source");
  a.device_name = args.opt_text("deviceName");
  a.chunk_ms = args.opt_integer("chunkMs");
  a.mode = args.opt_text("mode");
  a.realtime_base_url = args.opt_text("realtimeBaseUrl");
  a.realtime_token = args.opt_text("realtimeToken");
  a.realtime_version = args.opt_text("realtimeVersion");
  if (auto st = audio::start_audio_session(*ctx.state, ctx.app, a); !st.ok()) return st.error();
  return Json(nullptr);
}
Result<Json> audio_stop(CommandContext& ctx, const Args&) {
  // The exchange runs first and its result is what gets stopped, so the state has already let go
  // of the run when the stopping begins.
  audio::stop_audio_session(audio::exchange_audio_run(*ctx.state, {}, nullptr));
  return Json(nullptr);
}
// The lists run on the main thread: a sound server that does not answer soon is an error.
Result<Json> audio_input_devices(CommandContext&, const Args&) {
  // The wait is the same limit as for the window server, which bounds how long the main thread can
  // stall here.
  return audio::audio_input_devices(*audio::current_backend(), platform::window_server_wait());
}
Result<Json> audio_output_devices(CommandContext&, const Args&) {
  return audio::audio_output_devices(*audio::current_backend(), platform::window_server_wait());
}

using namespace decl;

constexpr ArgSpec kAudioStart[] = {{"runId", Text, kReq},         {"source", Text, kOpt},
                                   {"deviceName", Text, kOpt},    {"chunkMs", Integer, kOpt},
                                   {"mode", Text, kOpt},          {"realtimeBaseUrl", Text, kOpt},
                                   {"realtimeToken", Text, kOpt}, {"realtimeVersion", Text, kOpt}};

constexpr CommandSpec kCommands[] = {
    {"audio_start", kSync, kAudioStart, kState, audio_start},
    {"audio_stop", kSync, kNoArgs, kState, audio_stop},
    {"audio_input_devices", kSync, kNoArgs, kNoState, audio_input_devices},
    {"audio_output_devices", kSync, kNoArgs, kNoState, audio_output_devices},
};

}  // namespace

std::span<const CommandSpec> audio_commands() {
  return kCommands;
}

}  // namespace bml::commands
