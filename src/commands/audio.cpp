#include "commands/audio.h"
#include "commands/group.h"

#include "audio/devices.h"
#include "audio/session.h"
#include "base/app_handle.h"
#include "stt/local_stt_request.h"
#include "stt/local_stt_server.h"
#include "stt/stt_downloads.h"

namespace bml::commands {

namespace {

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
  audio::stop_audio_session(audio::exchange_audio_run(*ctx.state, {}, nullptr));
  return Json(nullptr);
}
// The lists run on the main thread: a sound server that does not answer soon is an error.
Result<Json> audio_input_devices(CommandContext&, const Args&) {
  return audio::audio_input_devices(*audio::current_backend(), platform::window_server_wait());
}
Result<Json> audio_output_devices(CommandContext&, const Args&) {
  return audio::audio_output_devices(*audio::current_backend(), platform::window_server_wait());
}
Result<Json> local_stt_autostart(CommandContext& ctx, const Args& args) {
  auto port = stt::start_stt_server(*ctx.state, args.text("enginePath"), args.text("modelPath"));
  if (!port.ok()) return port.error();
  return Json(*port);
}
Result<Json> local_stt_status(CommandContext& ctx, const Args&) {
  return Json(stt::stt_server_running(*ctx.state));
}
Result<Json> local_stt_stop(CommandContext& ctx, const Args&) {
  stt::stop_stt_server(*ctx.state);
  return Json(nullptr);
}
Result<Json> local_stt_log(CommandContext& ctx, const Args&) {
  return Json(stt::stt_server_log(*ctx.state));
}
Result<Json> local_stt_download_model(CommandContext& ctx, const Args& args) {
  if (auto st = stt::start_model_download(ctx.app, stt::stt_dir(*ctx.state), args.text("url"),
                                          args.text("filename"), args.opt_integer("expectedSize"));
      !st.ok()) {
    return st.error();
  }
  return Json(nullptr);
}
Result<Json> local_stt_download_engine(CommandContext& ctx, const Args& args) {
  if (auto st = stt::start_engine_download(ctx.app, stt::stt_dir(*ctx.state), args.text("url"));
      !st.ok()) {
    return st.error();
  }
  return Json(nullptr);
}
Result<Json> local_stt_ping(CommandContext&, const Args& args) {
  return Json(stt::ping_stt_server(args.text("baseUrl")));
}
Result<Json> local_stt_transcribe(CommandContext&, const Args& args) {
  auto text = stt::transcribe_local(args.text("baseUrl"), args.text("wavBase64"),
                                    args.opt_text("language"));
  if (!text.ok()) return text.error();
  return Json(*text);
}

using namespace decl;

constexpr ArgSpec kAudioStart[] = {{"runId", Text, kReq},         {"source", Text, kOpt},
                                   {"deviceName", Text, kOpt},    {"chunkMs", Integer, kOpt},
                                   {"mode", Text, kOpt},          {"realtimeBaseUrl", Text, kOpt},
                                   {"realtimeToken", Text, kOpt}, {"realtimeVersion", Text, kOpt}};
constexpr ArgSpec kAutostart[] = {{"enginePath", Text, kReq}, {"modelPath", Text, kReq}};
constexpr ArgSpec kModel[] = {
    {"url", Text, kReq}, {"filename", Text, kReq}, {"expectedSize", Integer, kOpt}};
constexpr ArgSpec kUrl[] = {{"url", Text, kReq}};
constexpr ArgSpec kBaseUrl[] = {{"baseUrl", Text, kReq}};
constexpr ArgSpec kTranscribe[] = {
    {"baseUrl", Text, kReq}, {"wavBase64", Text, kReq}, {"language", Text, kOpt}};

constexpr CommandSpec kCommands[] = {
    {"audio_start", kSync, kAudioStart, kState, audio_start},
    {"audio_stop", kSync, kNoArgs, kState, audio_stop},
    {"audio_input_devices", kSync, kNoArgs, kNoState, audio_input_devices},
    {"audio_output_devices", kSync, kNoArgs, kNoState, audio_output_devices},
    {"local_stt_autostart", kSync, kAutostart, kState, local_stt_autostart},
    {"local_stt_status", kSync, kNoArgs, kState, local_stt_status},
    {"local_stt_stop", kSync, kNoArgs, kState, local_stt_stop},
    {"local_stt_log", kSync, kNoArgs, kState, local_stt_log},
    {"local_stt_download_model", kSync, kModel, kState, local_stt_download_model},
    {"local_stt_download_engine", kSync, kUrl, kState, local_stt_download_engine},
    {"local_stt_ping", kAsync, kBaseUrl, kNoState, local_stt_ping},
    {"local_stt_transcribe", kAsync, kTranscribe, kNoState, local_stt_transcribe},
};

}  // namespace

std::span<const CommandSpec> audio_commands() {
  return kCommands;
}

}  // namespace bml::commands
