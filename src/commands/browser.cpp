#include "commands/browser.h"

namespace bml::commands {

Result<Json> browser_open(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> browser_navigate(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> browser_set_visible(CommandContext&, const Args&) { return not_available_yet(); }
Result<Json> browser_close(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
