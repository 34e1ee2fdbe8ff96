// The shell's own services, which pages address as "plugin:<service>|<command>": their command
// entries (declared like the application's, so the dispatcher decodes their arguments and
// checks the calling window's permission) and the window operations their handlers use. No GTK
// here: the GTK shell implements ShellServices, tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/command.h"
#include "base/json.h"

namespace bml {

class AppContext;
class Shell;

struct WindowSize {
  int width = 0;
  int height = 0;
};

struct WindowPosition {
  int x = 0;
  int y = 0;
};

// A monitor in physical pixels.
struct WindowMonitor {
  std::string name;
  WindowPosition position;
  WindowSize size;
  double scale = 1.0;
};

// What the service handlers ask of the running shell. Windows are named by label; every
// window operation is called only for a label that has_window() knows. Sizes and positions
// are physical pixels. Main thread only, except emit_to.
class ShellServices {
 public:
  virtual ~ShellServices() = default;

  virtual std::vector<std::string> window_labels() = 0;
  virtual bool has_window(std::string_view label) = 0;

  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) = 0;
  virtual bool is_minimized(std::string_view label) = 0;
  virtual bool is_always_on_top(std::string_view label) = 0;
  virtual void set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual std::string title(std::string_view label) = 0;
  virtual void start_dragging(std::string_view label) = 0;
  // The content area, and the window with its frame.
  virtual WindowSize inner_size(std::string_view label) = 0;
  virtual WindowSize outer_size(std::string_view label) = 0;
  virtual WindowPosition outer_position(std::string_view label) = 0;
  virtual void set_size(std::string_view label, WindowSize size) = 0;
  virtual void set_position(std::string_view label, WindowPosition position) = 0;
  virtual double scale_factor(std::string_view label) = 0;
  // The monitor the window is on; none when the display reports none.
  virtual std::optional<WindowMonitor> current_monitor(std::string_view label) = 0;

  // Sends `event` to the window labelled `target` only (any thread).
  virtual void emit_to(std::string_view target, std::string_view event, const Json& payload) = 0;
  // Opens the URL with the system's handler.
  virtual Status open_url(const std::string& url) = 0;
  // Orderly exit, then the process starts again as it was launched. Never answers.
  virtual void restart() = 0;

  // The self-updater, blocking for its whole exchange (pool workers only): the offer of the
  // update manifest or null; download of an offer by its rid, with progress events to
  // `window`; install of a downloaded offer.
  virtual Result<Json> update_check() = 0;
  virtual Status update_download(std::int64_t rid, std::string_view window) = 0;
  virtual Status update_install(std::int64_t rid) = 0;
  // Test builds: round-trip figures of the bridge since the last call (null without any).
  virtual Json bridge_arrival_stats() { return nullptr; }
};

// The shell service groups, each "plugin:<service>|<command>" entry carrying the capability
// id "<service>|<command>" of the window capability sets. Test builds add the test hooks.
std::span<const CommandSpec> app_service_commands();
std::span<const CommandSpec> event_service_commands();
std::span<const CommandSpec> window_service_commands();
std::span<const CommandSpec> opener_service_commands();
std::span<const CommandSpec> process_service_commands();
std::span<const CommandSpec> updater_service_commands();
std::span<const CommandSpec> test_hook_commands();  // empty outside test builds
const std::vector<std::span<const CommandSpec>>& shell_service_groups();

// Why `name` cannot be an event name, or nullopt: letters, digits, "-", "/", ":" and "_" only.
std::optional<std::string> event_name_refusal(const Json& name);

// The self-updater as the services reach it; the application supplies it. Each call blocks.
struct UpdateFunctions {
  using Progress =
      std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
  std::function<Result<Json>()> check;
  std::function<Status(std::int64_t rid, const Progress& progress)> download;
  std::function<Status(std::int64_t rid)> install;
};

// The GTK shell's implementation, over the shell's public window API.
std::unique_ptr<ShellServices> make_gtk_shell_services(Shell& shell, UpdateFunctions updates);

// The dispatcher's permission check over the compiled capability sets: whether `window` holds
// "<service>|<command>".
std::function<bool(std::string_view window, std::string_view permission)> capability_check(
    const AppContext& context);
// The dispatcher's scope check: the refusal of a URL outside the configured scope of a scoped
// permission, or nullopt.
std::function<std::optional<std::string>(std::string_view permission, const Json& payload)>
scope_check(const AppContext& context);

}  // namespace bml
