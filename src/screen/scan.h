// The monitor list as the page sees it, the monitor choice shared by scans and the watcher,
// and the one-shot scan. Functions take the screen source of the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/json.h"
#include "platform/screen_source.h"

namespace bml::screen {

// The requested index when it is in range; otherwise the first primary monitor, else the
// first; none for an empty list.
std::optional<std::size_t> pick_monitor(std::span<const platform::Display> displays,
                                        std::optional<std::uint64_t> requested);

// [{index, name: "Display #<model>", width, height, isPrimary}, ...]; Io "enumerate
// monitors: ..." when the list cannot be read.
Result<Json> list_monitors(platform::ScreenSource& source);

// Base64 of a PNG of the chosen monitor. NotFound without monitors; Io for a failed list,
// capture or encoding.
Result<std::string> scan_monitor(platform::ScreenSource& source,
                                 std::optional<std::uint64_t> requested);

}  // namespace bml::screen
