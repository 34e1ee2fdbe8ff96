// Command handlers: The account service: sign-in, token minting, proxied and streamed model calls.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> proxy_post(CommandContext& ctx, const Args& args);
Result<Json> proxy_stream(CommandContext& ctx, const Args& args);
Result<Json> proxy_stream_cancel(CommandContext& ctx, const Args& args);
Result<Json> auth_pkce_begin(CommandContext& ctx, const Args& args);
Result<Json> auth_exchange_code(CommandContext& ctx, const Args& args);
Result<Json> account_mint_token(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
