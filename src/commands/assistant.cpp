/*
 * Forwards a synchronous call to the application handle, which sizes the overlay, and answers null
 * because that step reports no outcome.
 */
#include "commands/assistant.h"
#include "commands/group.h"

#include "base/app_handle.h"

namespace bml::commands {

namespace {

Result<Json> assistant_size_quarter(CommandContext& ctx, const Args&) {
  ctx.app.size_assistant_quarter();
  return Json(nullptr);
}

using namespace decl;

constexpr CommandSpec kCommands[] = {
    {"assistant_size_quarter", kSync, kNoArgs, kNoState, assistant_size_quarter},
};

}  // namespace

std::span<const CommandSpec> assistant_commands() {
  return kCommands;
}

}  // namespace bml::commands
