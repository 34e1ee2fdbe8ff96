// The application's window rules, as command handlers ask for them without naming GTK:
// capture protection, the overlay's placement and the in-app browser window. Main thread only.
// The defaults do nothing, for hosts without windows.
#pragma once

#include <string>
#include <string_view>

#include "base/app_error.h"

namespace bml {

class WindowRules {
 public:
  virtual ~WindowRules() = default;

  // Window operations, by label; a window that does not exist is skipped.
  virtual void set_capture_hidden(std::string_view /*label*/, bool /*hidden*/) {}
  // Whether the platform can keep a window out of screen capture.
  virtual bool capture_protection_available() const { return false; }
  // Sizes the overlay to a quarter of its monitor at the monitor's top-right corner.
  virtual void size_assistant_quarter() {}

  // The in-app browser window. show_browser navigates the window to `url` (creating it when
  // missing), shows and focuses it; capture protection is applied when the window is created
  // or `protect` is set. Failures are Launch errors with the shell's text.
  virtual Status show_browser(const std::string& /*url*/, bool /*protect*/) {
    return AppError::launch("no window system");
  }
  virtual bool has_browser() const { return false; }
  virtual Status set_browser_visible(bool /*visible*/) { return ok_status(); }
  virtual void close_browser() {}
};

}  // namespace bml
