#include "commands/runner.h"

namespace bml::commands {

Result<Json> run_python(CommandContext&, const Args&) { return not_available_yet(); }

}  // namespace bml::commands
