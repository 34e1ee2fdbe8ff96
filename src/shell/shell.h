// Our application shell over GTK 3 and WebKitGTK. It composes the rooms: the web view seam
// (shell/web_view.h, WebKit behind shell/webkit_web_view.*), the app:// scheme, the command
// bridge, the event hub, the window registry and the start-up loads, and runs the event loop.
// It offers generic window operations by label; nothing in here is product-specific. All
// methods are main-thread only unless they say otherwise.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/call.h"
#include "base/json.h"
#include "shell/app_context.h"
#include "shell/app_scheme.h"
#include "shell/command_bridge.h"
#include "shell/event_hub.h"
#include "shell/startup_loads.h"
#include "shell/test_hooks.h"
#include "shell/webkit_web_view.h"
#include "shell/window_registry.h"

namespace bml {

struct AppState;
class Shell;

struct ShellOptions {
  std::string program_name;  // for GLib and the window class
  // Names the application: to the desktop (application name, window class, the title of a
  // window configured without one) and in the fatal message of a failed setup.
  std::string product_name;
  std::string data_dir;  // web view storage lives below it
  std::string cache_dir;
  bool automation = false;  // test builds only: let WebDriver drive the main view
};

class Shell final {
 public:
  Shell(std::shared_ptr<const AppContext> context, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppContext& context() const { return *context_; }
  const ShellOptions& options() const { return options_; }
  TestHooks& test_hooks() { return *hooks_; }

  // Registration, before run().
  void set_invoke_handler(std::function<bool(CommandRequest&)> handler);
  void set_setup_hook(std::function<Status(Shell&)> hook);
  void set_exit_callback(std::function<void()> on_exit);
  // How links that leave the app (target "_blank", modified clicks) are opened.
  void set_external_opener(std::function<void(const std::string&)> opener) {
    open_external_ = std::move(opener);
  }
  void open_external(const std::string& url) {
    if (open_external_) open_external_(url);
  }

  // Creates the configured windows (hidden), runs the setup hook, then the loop. Returns the
  // exit code given to exit(). A failed setup hook ends the process with status 1.
  int run();

  // State manager: set once by the setup hook; readable from any thread.
  void manage(AppState* state) { state_.store(state, std::memory_order_release); }
  AppState* state() const { return state_.load(std::memory_order_acquire); }

  // Any thread: events to every bridged window (or to one by label), work for the main
  // thread, the orderly exit. All keep the order they were handed over in.
  void emit(std::string_view event, const Json& payload) { hub_.emit(event, payload); }
  void emit_to(std::string_view target, std::string_view event, const Json& payload) {
    hub_.emit_to(target, event, payload);
  }
  void post_to_main(std::function<void()> fn) { hub_.post(std::move(fn)); }
  void exit(int code);

  // Windows, looked up by label; null when absent.
  WindowEntry* window(std::string_view label) { return windows_.find(label); }
  std::vector<std::string> window_labels() const { return windows_.labels(); }
  void show(WindowEntry& w) { show_window(w); }
  void hide(WindowEntry& w) { hide_window(w); }
  void focus(WindowEntry& w) { focus_window(w); }
  void unminimize(WindowEntry& w) { unminimize_window(w); }
  void minimize(WindowEntry& w) { minimize_window(w); }
  bool is_visible(const WindowEntry& w) const { return window_visible(w); }
  bool is_minimized(const WindowEntry& w) const { return window_minimized(w); }
  void set_capture_hidden(WindowEntry& w, bool hidden) { w.capture_hidden = hidden; }
  void set_capture_hidden(std::string_view label, bool hidden);
  void set_title(WindowEntry& w, const std::string& title) { set_window_title(w, title); }
  // Resizes and places the window, in logical pixels.
  void set_frame(WindowEntry& w, int x, int y, int width, int height) {
    set_window_frame(w, x, y, width, height);
  }
  // The monitor the window is on (the primary one when unknown).
  MonitorRect monitor_of(const WindowEntry& w) const { return bml::monitor_of(w); }

  // A window for an outside page (no bridge, no events), shown at once. A window of the same
  // label must not exist.
  WindowEntry& open_page_window(const PageWindowSpec& spec);
  // Shows `url` in the window's view.
  void navigate(WindowEntry& w, const std::string& url) { w.view->load(url); }
  // Destroys a page window (it is forgotten); a configured window is hidden instead.
  void close(WindowEntry& w);

 private:
  void create_configured_windows();
  WindowEntry& create_window(const WindowConfig& config);

  std::shared_ptr<const AppContext> context_;
  ShellOptions options_;
  std::unique_ptr<TestHooks> hooks_;
  std::function<Status(Shell&)> setup_hook_;
  std::function<void()> on_exit_;
  std::function<void(const std::string&)> open_external_;
  std::atomic<AppState*> state_{nullptr};
  WindowRegistry windows_;
  EventHub hub_;
  CommandBridge bridge_;
  StartupLoads startup_loads_;
  std::unique_ptr<WebKitViews> views_;  // after gtk_init
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace bml
