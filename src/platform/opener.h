// Opens a URL or a path with the user's default handler (xdg-open), started from an argv and
// never through a shell. Returns at once; the opener process is reaped in the background.
#pragma once

#include <string>

#include "base/app_error.h"

namespace bml::platform {

// Launch error carrying the system's text when the opener cannot be started. Test builds with
// BML_TEST_OPENER_LOG set append the target to that file instead of opening it.
Status open_with_system(const std::string& target);

}  // namespace bml::platform
