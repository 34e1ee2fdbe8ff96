#include "commands/local_stt.h"
#include "commands/group.h"

#include "base/app_handle.h"
#include "stt/local_stt_request.h"
#include "stt/local_stt_server.h"
#include "stt/stt_downloads.h"

namespace bml::commands {

namespace {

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

constexpr ArgSpec kAutostart[] = {{"enginePath", Text, kReq}, {"modelPath", Text, kReq}};
constexpr ArgSpec kModel[] = {
    {"url", Text, kReq}, {"filename", Text, kReq}, {"expectedSize", Integer, kOpt}};
constexpr ArgSpec kUrl[] = {{"url", Text, kReq}};
constexpr ArgSpec kBaseUrl[] = {{"baseUrl", Text, kReq}};
constexpr ArgSpec kTranscribe[] = {
    {"baseUrl", Text, kReq}, {"wavBase64", Text, kReq}, {"language", Text, kOpt}};

constexpr CommandSpec kCommands[] = {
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

std::span<const CommandSpec> local_stt_commands() {
  return kCommands;
}

}  // namespace bml::commands
