// Our application shell over GTK 3 and WebKitGTK: the window registry with one web view per
// window, the app:// scheme serving the embedded files, the command bridge, event delivery,
// per-window permissions for shell-service commands, and the event loop. Nothing in here is
// product-specific. All methods are main-thread only unless they say otherwise.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "shell/app_context.h"
#include "shell/app_handle.h"
#include "shell/main_queue.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace bml {

struct AppState;
class Shell;

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool bridged = false;
  bool capture_hidden = false;  // recorded; X11 offers no way to enforce it
};

struct MonitorRect {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  std::string name;
};

// A shell-service command handler: args are the page's JSON; the result settles the call.
// Runs on the main thread; work that waits (network, files) belongs to a plugin registered
// with register_async_plugin, which settles its resolver from any thread when done.
using PluginHandler = std::function<Reply(Shell& shell, const Json& args, const std::string& window)>;
using AsyncPluginHandler =
    std::function<void(Shell& shell, const Json& args, const std::string& window, Resolver done)>;

struct ShellOptions {
  std::string program_name;      // for GLib and the window class
  std::string data_dir;          // web view storage lives below it
  std::string cache_dir;
  bool automation = false;       // test builds only: let WebDriver drive the main view
};

class Shell final : public AppHandle {
 public:
  Shell(std::shared_ptr<const AppContext> context, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppContext& context() const { return *context_; }
  const ShellOptions& options() const { return options_; }

  // Registration, before run(). Services are kept in registration order.
  void register_service(std::string name);
  const std::vector<std::string>& services() const { return services_; }
  void register_plugin(std::string service, std::string command, PluginHandler handler);
  void register_async_plugin(std::string service, std::string command, AsyncPluginHandler handler);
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

  // AppHandle (any thread).
  void emit(std::string_view event, const Json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  void exit(int code) override;
  void emit_to(std::string_view target, std::string_view event, const Json& payload);
  void set_capture_hidden(std::string_view label, bool hidden) override;
  bool capture_protection_available() const override { return false; }
  void size_assistant_quarter() override;
  Status show_browser(const std::string& url, bool protect) override;
  bool has_browser() const override;
  Status set_browser_visible(bool visible) override;
  void close_browser() override;

  // Windows, looked up by label; null when absent.
  WindowEntry* window(std::string_view label);
  std::vector<std::string> window_labels() const;
  void show(WindowEntry& w);
  void hide(WindowEntry& w);
  void focus(WindowEntry& w);
  void unminimize(WindowEntry& w);
  bool is_visible(const WindowEntry& w) const;
  bool is_minimized(const WindowEntry& w) const;
  void set_capture_hidden(WindowEntry& w, bool hidden);
  // The monitor the window is on (the primary one when unknown).
  MonitorRect monitor_of(const WindowEntry& w) const;

  // Delivers a bridge call (main thread). Exposed for the command bridge glue.
  void handle_bridge_message(WindowEntry& w, const std::string& message,
                             std::function<void(std::string)> reply);

 private:
  void create_configured_windows();
  WindowEntry& create_window(const WindowConfig& config);
  WindowEntry& create_browser_window(const std::string& url);
  void forget_window(GtkWidget* window);
  void deliver_events(std::deque<MainQueue::Event>& events);
  void reply_in_order(std::function<void()> fn);

  std::shared_ptr<const AppContext> context_;
  ShellOptions options_;
  std::vector<std::string> services_;
  std::map<std::string, AsyncPluginHandler, std::less<>> plugins_;
  std::function<bool(CommandRequest&)> invoke_handler_;
  std::function<Status(Shell&)> setup_hook_;
  std::function<void()> on_exit_;
  std::function<void(const std::string&)> open_external_;
  std::atomic<AppState*> state_{nullptr};
  MainQueue queue_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebContext* browser_context_ = nullptr;  // outside pages: own storage, no app scheme
  std::vector<std::unique_ptr<WindowEntry>> windows_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

#ifdef BML_TEST_BUILD
// Round-trip figures from the arrival times of bridge messages since the last call.
Json take_bridge_arrival_stats();
#endif

// True for the origin the bridge trusts: pages we serve ourselves.
bool is_app_origin(std::string_view uri);

}  // namespace bml
