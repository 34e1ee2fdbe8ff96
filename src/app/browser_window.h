// The in-app browser: one window labelled "inapp_browser" showing an outside page (no bridge,
// no events), with its own storage, the user agent outside pages expect and the download rules
// of the workspace; it shows in its title that a download was saved. Always hidden from screen
// capture. Main thread only.
#pragma once

#include <string>

#include "base/app_error.h"

namespace bml {

class Shell;
struct PageWindowSpec;

inline constexpr const char* kBrowserLabel = "inapp_browser";

// The window's attributes for `url`; storage below the shell's data and cache folders.
PageWindowSpec browser_window_spec(Shell& shell, const std::string& url);

// The title after a download ended: saved as `path`, or failed with `error`.
std::string browser_download_title(bool saved, const std::string& path, const std::string& error);

// Navigates the window to `url`, creating it when missing, shows and focuses it; capture
// protection is applied when the window is created or `protect` is set.
Status show_browser(Shell& shell, const std::string& url, bool protect);
bool has_browser(Shell& shell);
Status set_browser_visible(Shell& shell, bool visible);
void close_browser(Shell& shell);

}  // namespace bml
