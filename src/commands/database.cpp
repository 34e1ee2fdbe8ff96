#include "commands/database.h"

namespace bml::commands {

Result<Json> db_health(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> data_wipe_all(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
