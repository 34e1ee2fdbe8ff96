#include "commands/proxy.h"
#include "commands/group.h"

#include "base/app_handle.h"
#include "service/llm_stream.h"
#include "service/proxy_post.h"
#include "state/app_state.h"

namespace bml::commands {

namespace {

Result<Json> proxy_post(CommandContext&, const Args& args) {
  return service::proxy_post_with_retry(args.text("baseUrl"), args.text("token"),
                                        args.opt_text("version"), args.text("path"),
                                        args.any("body"));
}

Result<Json> proxy_stream(CommandContext& ctx, const Args& args) {
  EventSink& app = ctx.app;
  const service::EmitEvent emit = [&app](std::string_view event, const Json& payload) {
    app.emit(event, payload);
  };
  return service::stream_llm_answer(emit, ctx.state->runs, args.text("streamId"),
                                    args.text("baseUrl"), args.text("token"),
                                    args.opt_text("version"), args.any("body"));
}

Result<Json> proxy_stream_cancel(CommandContext& ctx, const Args& args) {
  ctx.state->runs.cancel_stream(args.text("streamId"));
  return Json(nullptr);
}

using namespace decl;

constexpr ArgSpec kProxyPost[] = {{"baseUrl", Text, kReq},
                                  {"token", Text, kReq},
                                  {"version", Text, kOpt},
                                  {"path", Text, kReq},
                                  {"body", Any, kReq}};
constexpr ArgSpec kProxyStream[] = {{"streamId", Text, kReq},
                                    {"baseUrl", Text, kReq},
                                    {"token", Text, kReq},
                                    {"version", Text, kOpt},
                                    {"body", Any, kReq}};
constexpr ArgSpec kStreamId[] = {{"streamId", Text, kReq}};

constexpr CommandSpec kCommands[] = {
    {"proxy_post", kAsync, kProxyPost, kNoState, proxy_post},
    {"proxy_stream", kAsync, kProxyStream, kState, proxy_stream},
    {"proxy_stream_cancel", kSync, kStreamId, kState, proxy_stream_cancel},
};

}  // namespace

std::span<const CommandSpec> proxy_commands() {
  return kCommands;
}

}  // namespace bml::commands
