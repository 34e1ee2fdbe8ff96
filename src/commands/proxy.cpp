#include "commands/proxy.h"

namespace bml::commands {

Result<Json> proxy_post(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> proxy_stream(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> proxy_stream_cancel(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> auth_pkce_begin(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> auth_exchange_code(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> account_mint_token(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
