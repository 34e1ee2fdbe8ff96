#include "commands/proxy.h"

#include "service/desktop_token.h"
#include "service/llm_stream.h"
#include "service/pkce.h"
#include "service/proxy_post.h"
#include "service/stream_cancel_registry.h"

namespace bml::commands {

Result<Json> proxy_post(CommandContext&, const Args& args) {
  return service::proxy_post_with_retry(args.text("baseUrl"), args.text("token"),
                                        args.opt_text("version"), args.text("path"),
                                        args.any("body"));
}

Result<Json> proxy_stream(CommandContext& ctx, const Args& args) {
  return service::stream_llm_answer(ctx.app, args.text("streamId"), args.text("baseUrl"),
                                    args.text("token"), args.opt_text("version"), args.any("body"));
}

Result<Json> proxy_stream_cancel(CommandContext&, const Args& args) {
  service::cancel_stream(args.text("streamId"));
  return Json(nullptr);
}

Result<Json> auth_pkce_begin(CommandContext&, const Args&) {
  auto pair = service::make_pkce_pair();
  if (!pair.ok()) return pair.error();
  return service::to_json(*pair);
}

Result<Json> auth_exchange_code(CommandContext&, const Args& args) {
  return service::exchange_auth_code(args.text("baseUrl"), args.text("code"),
                                     args.text("codeVerifier"), args.opt_text("deviceId"),
                                     args.opt_text("deviceName"));
}

Result<Json> account_mint_token(CommandContext&, const Args& args) {
  return service::mint_desktop_token(args.text("baseUrl"), args.text("bearer"),
                                     args.opt_text("deviceId"), args.opt_text("deviceName"));
}

}  // namespace bml::commands
