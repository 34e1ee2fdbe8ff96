#include "commands/entities.h"

namespace bml::commands {

Result<Json> entity_put(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> entity_get(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> entity_list(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> entity_delete(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> entity_count(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> entity_search(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> entity_search_hybrid(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
