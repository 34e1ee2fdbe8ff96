// The GTK shell's side of the shell services: ShellServices over Shell's public window API,
// and the dispatcher's checks over the compiled capability sets.
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/events.h"
#include "platform/child_process.h"
#include "platform/opener.h"
#include "platform/session_bus.h"
#include "shell/app_context.h"
#include "shell/process_end.h"
#include "shell/shell.h"
#include "shell/shell_services.h"
#include "shell/test_hooks.h"

namespace bml {

namespace {

// What this process was started as, read at start-up: after an update has replaced the
// executable, /proc/self/exe names a deleted file.
struct LaunchCommand {
  std::string executable;
  std::vector<std::string> argv;
};

LaunchCommand current_launch() {
  LaunchCommand launch;
  std::error_code ec;
  launch.executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    launch.argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return launch;
}

// Replaces this process with a fresh start of the (possibly updated) executable. Never
// returns: when exec fails the process ends, as the orderly exit it follows would have.
void exec_relaunch(const LaunchCommand& launch) {
  std::vector<char*> argv = platform::exec_strings(launch.argv);
  // The new start sees the environment this one was started with, so it finds out afresh
  // whether there is a session bus.
  const std::vector<std::string> env = platform::child_environment();
  std::vector<char*> envp = platform::exec_strings(env);
  // The web engine's helpers would otherwise outlive the exec as children of the new
  // instance (they end with their parent, and an exec does not end it).
  end_child_processes();
  // Anything another thread opened meanwhile stays behind.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (!launch.executable.empty() && !launch.argv.empty()) {
    ::execve(launch.executable.c_str(), argv.data(), envp.data());
  }
  _exit(0);
}

// GTK sizes and places windows in logical pixels; the services speak physical ones.
class GtkShellServices final : public ShellServices {
 public:
  GtkShellServices(Shell& shell, UpdateFunctions updates)
      : shell_(shell), launch_(current_launch()), updates_(std::move(updates)) {}

  std::vector<std::string> window_labels() override { return shell_.window_labels(); }
  bool has_window(std::string_view label) override { return shell_.window(label) != nullptr; }

  void show(std::string_view label) override { shell_.show(entry(label)); }
  void hide(std::string_view label) override { shell_.hide(entry(label)); }
  void focus(std::string_view label) override { shell_.focus(entry(label)); }
  void unminimize(std::string_view label) override { shell_.unminimize(entry(label)); }
  bool is_visible(std::string_view label) override { return shell_.is_visible(entry(label)); }
  bool is_minimized(std::string_view label) override { return shell_.is_minimized(entry(label)); }

  bool is_always_on_top(std::string_view label) override {
    GdkWindow* gdk = gtk_widget_get_window(entry(label).window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
  }
  void set_always_on_top(std::string_view label, bool on_top) override {
    gtk_window_set_keep_above(gtk(label), on_top);
  }

  std::string title(std::string_view label) override {
    const char* t = gtk_window_get_title(gtk(label));
    return t != nullptr ? t : "";
  }

  void start_dragging(std::string_view label) override {
    GtkWidget* widget = entry(label).window;
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, x, y, GDK_CURRENT_TIME);
  }

  WindowSize inner_size(std::string_view label) override {
    int width = 0, height = 0;
    gtk_window_get_size(gtk(label), &width, &height);
    return physical(label, width, height);
  }

  WindowSize outer_size(std::string_view label) override {
    GdkWindow* gdk = gtk_widget_get_window(entry(label).window);
    if (gdk == nullptr) return inner_size(label);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return physical(label, frame.width, frame.height);
  }

  WindowPosition outer_position(std::string_view label) override {
    int x = 0, y = 0;
    gtk_window_get_position(gtk(label), &x, &y);
    const double s = scale(label);
    return {static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))};
  }

  void set_size(std::string_view label, WindowSize size) override {
    const double s = scale(label);
    gtk_window_resize(gtk(label), std::max(1, static_cast<int>(size.width / s)),
                      std::max(1, static_cast<int>(size.height / s)));
  }

  void set_position(std::string_view label, WindowPosition position) override {
    const double s = scale(label);
    gtk_window_move(gtk(label), static_cast<int>(std::floor(position.x / s)),
                    static_cast<int>(std::floor(position.y / s)));
  }

  double scale_factor(std::string_view label) override { return scale(label); }

  std::optional<WindowMonitor> current_monitor(std::string_view label) override {
    MonitorRect m = shell_.monitor_of(entry(label));
    if (m.width <= 0 || m.height <= 0) return std::nullopt;
    const double s = m.scale > 0 ? m.scale : 1.0;
    auto px = [s](int v) { return static_cast<int>(std::lround(v * s)); };
    return WindowMonitor{m.name, {px(m.x), px(m.y)}, {px(m.width), px(m.height)}, s};
  }

  void emit_to(std::string_view target, std::string_view event, const Json& payload) override {
    shell_.emit_to(target, event, payload);
  }

  Status open_url(const std::string& url) override { return platform::open_with_system(url); }

  // After the orderly exit (the exit callback has run and the loop is quitting), the process
  // becomes the new program with the arguments it was started with.
  void restart() override {
    shell_.exit(0);
    // Queued behind the exit, in the same batch, so it runs right after.
    shell_.post_to_main([launch = launch_] { exec_relaunch(launch); });
  }

  Result<Json> update_check() override { return updates_.check(); }

  Status update_download(std::int64_t rid, std::string_view window) override {
    return updates_.download(
        rid, [this, rid, target = std::string(window)](std::uint64_t downloaded,
                                                       std::optional<std::uint64_t> total) {
          Json p{{events::kUpdaterProgress.key("rid"), rid},
                 {events::kUpdaterProgress.key("downloaded"), downloaded}};
          if (total) p[events::kUpdaterProgress.key("total")] = *total;
          shell_.emit_to(target, events::kUpdaterProgress, p);
        });
  }

  Status update_install(std::int64_t rid) override { return updates_.install(rid); }

  Json bridge_arrival_stats() override { return shell_.test_hooks().take_arrival_stats(); }

 private:
  // The handlers ask has_window() first; a label without a window here is a broken invariant.
  WindowEntry& entry(std::string_view label) {
    WindowEntry* w = shell_.window(label);
    if (w == nullptr) std::abort();
    return *w;
  }
  GtkWindow* gtk(std::string_view label) { return GTK_WINDOW(entry(label).window); }
  double scale(std::string_view label) {
    const double s = shell_.monitor_of(entry(label)).scale;
    return s > 0 ? s : 1.0;
  }
  WindowSize physical(std::string_view label, int width, int height) {
    const double s = scale(label);
    return {static_cast<int>(std::lround(width * s)), static_cast<int>(std::lround(height * s))};
  }

  Shell& shell_;
  const LaunchCommand launch_;
  const UpdateFunctions updates_;
};

}  // namespace

std::unique_ptr<ShellServices> make_gtk_shell_services(Shell& shell, UpdateFunctions updates) {
  return std::make_unique<GtkShellServices>(shell, std::move(updates));
}

std::function<bool(std::string_view, std::string_view)> capability_check(
    const AppContext& context) {
  return [&context](std::string_view window, std::string_view permission) {
    const auto bar = permission.find('|');
    if (bar == std::string_view::npos) return false;
    const std::string_view service = permission.substr(0, bar);
#ifdef BML_TEST_BUILD
    // Test builds give the main page the test hooks (event bursts for ordering and throughput).
    if (service == "test" && window == "main") return true;
#endif
    return context.is_granted(window, service, permission.substr(bar + 1));
  };
}

std::function<std::optional<std::string>(std::string_view, const Json&)> scope_check(
    const AppContext& context) {
  return [&context](std::string_view permission,
                    const Json& payload) -> std::optional<std::string> {
    const auto bar = permission.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const auto* patterns = context.scope(permission.substr(0, bar), permission.substr(bar + 1));
    if (patterns == nullptr) return std::nullopt;
    // The only scoped command, opener|open_url, is scoped by its URL.
    const auto it = payload.find("url");
    const std::string url = it != payload.end() && it->is_string() ? it->get<std::string>() : "";
    for (const auto& p : *patterns) {
      if (glob_match(p, url)) return std::nullopt;
    }
    std::string text(permission);
    std::replace(text.begin(), text.end(), '|', '.');
    text += " not allowed for this url (allowed:";
    for (const auto& p : *patterns) text += " " + p;
    text += ")";
    return text;
  };
}

}  // namespace bml
