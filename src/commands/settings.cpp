#include "commands/settings.h"

namespace bml::commands {

Result<Json> settings_get(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> settings_set(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> settings_all(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> secret_set(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> secret_get(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> secret_has(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> secret_delete(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
