// The window registry: every window of the run by label, each with its web view and the signal
// handlers it owns (so a closed window never calls into freed state), and the window operations
// by label that the shell offers. Configured windows live for the whole run, hidden when
// closed; page windows (outside pages, no bridge) are destroyed when closed. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/signal_connection.h"
#include "shell/web_view.h"
#include "shell/webkit_web_view.h"

typedef struct _GtkWidget GtkWidget;

namespace bml {

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;  // a toplevel, owned by GTK until it is destroyed
  std::unique_ptr<WebView> view;
  bool bridged = false;
  bool capture_hidden = false;  // recorded; X11 offers no way to enforce it
  std::vector<SignalConnection> signals;
  // What the window's close button does, instead of hiding it (configured windows only).
  std::function<void(WindowEntry&)> on_close;
};

// A monitor in logical pixels with its scale factor.
struct MonitorRect {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  std::string name;
};

// A window that shows an outside page: no bridge, no events, storage of its own.
struct PageWindowSpec {
  std::string label;
  std::string title;
  std::string url;
  int width = 800, height = 600, min_width = 0, min_height = 0;
  PageProfile profile;
  // A download the page started has ended (saved by the download rules, or failed).
  std::function<void(WindowEntry&, const DownloadOutcome&)> on_download;
};

class WindowRegistry {
 public:
  WindowRegistry() = default;
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  WindowEntry& add(std::unique_ptr<WindowEntry> entry);
  // Forgets the window whose toplevel is `window` (it is being destroyed).
  void forget(GtkWidget* window);

  WindowEntry* find(std::string_view label);
  std::vector<std::string> labels() const;
  bool empty() const { return windows_.empty(); }
  // The first window added (the one whose web process the others share).
  WindowEntry* first() { return windows_.empty() ? nullptr : windows_.front().get(); }
  void for_each_bridged(const std::function<void(const std::string&, WebView&)>& fn);

 private:
  std::vector<std::unique_ptr<WindowEntry>> windows_;
};

// A hidden toplevel for one of our configured windows, holding `view`; closing it hides it,
// or runs its `on_close` when one is set.
std::unique_ptr<WindowEntry> make_app_window(const WindowConfig& config,
                                             std::unique_ptr<WebView> view);
// A shown toplevel for an outside page; `view` is loaded with the URL its PageWindowSpec gives.
std::unique_ptr<WindowEntry> make_page_window(const PageWindowSpec& spec,
                                              std::unique_ptr<WebView> view);

void show_window(WindowEntry& w);
void hide_window(WindowEntry& w);
void focus_window(WindowEntry& w);
void unminimize_window(WindowEntry& w);
// Asks the window manager to iconify the window (to the task bar).
void minimize_window(WindowEntry& w);
// Runs `fn` when `accelerator` (gtk_accelerator_parse syntax, e.g. "<Control>q") is pressed
// in the window, whichever of its widgets has the focus.
void add_window_shortcut(WindowEntry& w, const char* accelerator, std::function<void()> fn);
void destroy_window(WindowEntry& w);
bool window_visible(const WindowEntry& w);
bool window_minimized(const WindowEntry& w);
void set_window_title(WindowEntry& w, const std::string& title);
// Resizes and places the window, in logical pixels.
void set_window_frame(WindowEntry& w, int x, int y, int width, int height);
// The monitor the window is on (the primary one when unknown).
MonitorRect monitor_of(const WindowEntry& w);
// The monitor the window is on, and the display's primary monitor; none when unknown.
std::optional<MonitorRect> current_monitor_of(const WindowEntry& w);
std::optional<MonitorRect> primary_monitor_of(const WindowEntry& w);

}  // namespace bml
