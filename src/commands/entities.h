// Command handlers: The entity store and its vector, keyword and hybrid searches.
#pragma once

#include "commands/command.h"

namespace bml::commands {

Result<Json> entity_put(CommandContext& ctx, const Args& args);
Result<Json> entity_get(CommandContext& ctx, const Args& args);
Result<Json> entity_list(CommandContext& ctx, const Args& args);
Result<Json> entity_delete(CommandContext& ctx, const Args& args);
Result<Json> entity_count(CommandContext& ctx, const Args& args);
Result<Json> entity_search(CommandContext& ctx, const Args& args);
Result<Json> entity_search_hybrid(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
