#include "app/windows.h"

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

void size_assistant_quarter(Shell& shell) { shell.size_assistant_quarter(); }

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
