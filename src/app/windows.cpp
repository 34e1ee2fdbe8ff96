/*
 * Shows, hides and places the app's windows through the Shell, looking each up by name and doing
 * nothing when it is absent. The tray's menu and icon events end here, both in show_main_window.
 * Closing the main window starts a question to the tray code, and the answer decides between
 * hiding and minimising.
 */
#include "app/windows.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/tray.h"
#include "screen/overlay_placement.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "store/settings.h"

namespace bml {

bool read_capture_hidden(Shell& shell) {
  AppState* state = shell.state();
  // With no state the setting cannot be read, so the answer errs towards hiding.
  if (state == nullptr) return true;
  return store::read_capture_hidden(state->db);
}

void show_main_window(Shell& shell) {
  WindowEntry* main = shell.window("main");
  if (main == nullptr) return;
  shell.unminimize(*main);
  // The setting is read afresh and applied before show(), so a change made since the last time
  // holds from the first moment.
  shell.set_capture_hidden(*main, read_capture_hidden(shell));
  shell.show(*main);
  shell.focus(*main);
}

namespace {

// The overlay as the placement rule sees it: monitors and sizes in physical pixels, which
// GTK takes and gives in logical ones.
class OverlayOnShell final : public screen::OverlayWindow {
 public:
  OverlayOnShell(Shell& shell, WindowEntry& window) : shell_(shell), window_(window) {}

  std::optional<screen::MonitorArea> current_monitor() override {
    return area(current_monitor_of(window_));
  }
  std::optional<screen::MonitorArea> primary_monitor() override {
    return area(primary_monitor_of(window_));
  }
  void set_size(std::uint32_t width, std::uint32_t height) override {
    // Only stores the size; set_position sends size and position together, so it must come second.
    // scale_ comes from the last monitor asked for, so that query must come first. On a 3840-pixel
    // monitor at scale 2, half is 1920 pixels, stored as 960.
    width_ = static_cast<int>(width / scale_);
    height_ = static_cast<int>(height / scale_);
  }
  void set_position(std::int32_t x, std::int32_t y) override {
    shell_.set_frame(window_, static_cast<int>(x / scale_), static_cast<int>(y / scale_), width_,
                     height_);
  }

 private:
  std::optional<screen::MonitorArea> area(const std::optional<MonitorRect>& m) {
    if (!m || m->width <= 0 || m->height <= 0) return std::nullopt;
    // A scale of zero or less becomes 1, since set_size and set_position divide by it.
    scale_ = m->scale > 0 ? m->scale : 1.0;
    auto px = [this](int v) { return static_cast<std::int64_t>(v * scale_); };
    return screen::MonitorArea{
        static_cast<std::int32_t>(px(m->x)), static_cast<std::int32_t>(px(m->y)),
        static_cast<std::uint32_t>(px(m->width)), static_cast<std::uint32_t>(px(m->height))};
  }

  Shell& shell_;
  WindowEntry& window_;
  double scale_ = 1.0;
  int width_ = 1, height_ = 1;
};

}  // namespace

void size_assistant_quarter(Shell& shell) {
  WindowEntry* overlay = shell.window("assistant");
  if (overlay == nullptr) return;
  OverlayOnShell window(shell, *overlay);
  screen::place_overlay_quarter(window);
}

void set_up_main_window_exits(Shell& shell) {
  WindowEntry* main = shell.window("main");
  if (main == nullptr) return;
  Shell* sh = &shell;
  add_window_shortcut(*main, "<Control>q", [sh] { sh->exit(0); });
  // Asked at each close: a tray host may come or go while the program runs.
  main->on_close = [sh](WindowEntry&) {
    ask_status_notifier_host([sh](bool host) {
      // Looked up again because the answer arrives later, when the window may be gone.
      WindowEntry* w = sh->window("main");
      if (w == nullptr) return;
      if (host) {
        sh->hide(*w);
      } else {
        sh->minimize(*w);
      }
    });
  };
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
  // The ids are those build_menu attaches to its items; an unknown one does nothing.
  if (id == "show") {
    show_main_window(shell);
  } else if (id == "quit") {
    shell.exit(0);
  }
}

void on_tray_icon_event(Shell& shell, TrayIconEvent event) {
  if (event == TrayIconEvent::LeftRelease) show_main_window(shell);
}

}  // namespace bml
