#include "app/windows.h"

#include <algorithm>

#include "shell/shell.h"
#include "state/app_state.h"
#include "store/settings.h"

namespace bml {

bool read_capture_hidden(Shell& shell) {
  AppState* state = shell.state();
  if (state == nullptr) return true;
  return store::read_capture_hidden(state->db);
}

void show_main_window(Shell& shell) {
  WindowEntry* main = shell.window("main");
  if (main == nullptr) return;
  shell.unminimize(*main);
  shell.set_capture_hidden(*main, read_capture_hidden(shell));
  shell.show(*main);
  shell.focus(*main);
}

void size_assistant_quarter(Shell& shell) {
  WindowEntry* overlay = shell.window("assistant");
  if (overlay == nullptr) return;
  MonitorRect m = shell.monitor_of(*overlay);
  if (m.width <= 0 || m.height <= 0) return;
  // The rule is in physical pixels; GTK sizes and places in logical ones.
  const double scale = m.scale > 0 ? m.scale : 1.0;
  const int phys_w = std::max(static_cast<int>(m.width * scale) / 2, 360);
  const int phys_h = std::max(static_cast<int>(m.height * scale) / 2, 360);
  const int w = static_cast<int>(phys_w / scale);
  const int h = static_cast<int>(phys_h / scale);
  shell.set_frame(*overlay, m.x + m.width - w, m.y, w, h);
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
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
