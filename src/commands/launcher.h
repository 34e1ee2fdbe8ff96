// Command group: Opening a path, a meeting service or a web page with the desktop.
#pragma once

#include <chrono>
#include <span>

#include "base/command.h"

namespace bml::commands {

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> launcher_commands();

// How long open_path and launch_target "file" wait for the file system to say whether the
// path exists before they fail (platform::kPathQueryBound unless set; tests shorten it).
void set_path_query_bound(std::chrono::milliseconds bound);

}  // namespace bml::commands
