#include "commands/app.h"

namespace bml::commands {

Result<Json> app_info(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> open_path(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> launch_target(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> screen_capture_set_hidden(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
