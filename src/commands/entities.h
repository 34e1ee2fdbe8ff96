// Command handlers: The entity store and its vector, keyword and hybrid searches.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace bml::commands {

// Why an `entity` argument is not an EntityInput (missing key, wrong JSON type), or nullopt:
// the reason part of the argument decoder's refusal text.
std::optional<std::string> entity_input_refusal(const Json& value);

Result<Json> entity_put(CommandContext& ctx, const Args& args);
Result<Json> entity_get(CommandContext& ctx, const Args& args);
Result<Json> entity_list(CommandContext& ctx, const Args& args);
Result<Json> entity_delete(CommandContext& ctx, const Args& args);
Result<Json> entity_count(CommandContext& ctx, const Args& args);
Result<Json> entity_search(CommandContext& ctx, const Args& args);
Result<Json> entity_search_hybrid(CommandContext& ctx, const Args& args);

}  // namespace bml::commands
