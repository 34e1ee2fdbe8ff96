// The application handle: what command handlers and services may ask of the running
// application, without naming GTK. app/app_host.* implements it over the shell's generic window
// operations and the application's window rules; tests use a recording fake.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/app_error.h"

#include "base/json.h"

namespace bml {

class ShellServices;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts `event` to every window that has the bridge. Callable from any thread; events
  // and command results reach the pages in the order they were handed over.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Runs `fn` on the main thread after everything posted before it.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Orderly exit: the loop's exit event runs, then the process ends with `code`.
  virtual void exit(int code) = 0;

  // Window operations, by label; a window that does not exist is skipped. Main thread only.
  // The defaults do nothing, for hosts without windows.
  virtual void set_capture_hidden(std::string_view /*label*/, bool /*hidden*/) {}
  // Whether the platform can keep a window out of screen capture.
  virtual bool capture_protection_available() const { return false; }
  // Sizes the overlay to a quarter of its monitor at the monitor's top-right corner.
  virtual void size_assistant_quarter() {}

  // The in-app browser window (main thread only). show_browser navigates the window to `url`
  // (creating it when missing), shows and focuses it; capture protection is applied when the
  // window is created or `protect` is set. Failures are Launch errors with the shell's text.
  virtual Status show_browser(const std::string& /*url*/, bool /*protect*/) {
    return AppError::launch("no window system");
  }
  virtual bool has_browser() const { return false; }
  virtual Status set_browser_visible(bool /*visible*/) { return ok_status(); }
  virtual void close_browser() {}

  // The shell's own services ("plugin:" commands): windows by label, events to one window, the
  // opener, restart. Attached once before the first call; null for hosts without windows.
  ShellServices* shell_services() const { return shell_services_; }
  void attach_shell_services(ShellServices* services) { shell_services_ = services; }

 private:
  ShellServices* shell_services_ = nullptr;  // not owned
};

}  // namespace bml
