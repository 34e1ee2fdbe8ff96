// Bringing the main window forward, capture protection of the windows, the overlay's default
// placement and the tray handlers. Main thread only.
#pragma once

#include <string_view>

namespace bml {

class Shell;

enum class TrayIconEvent { LeftRelease, Other };

// Un-minimises, applies the stored capture setting, shows and focuses "main". Before the state
// exists (a very early second launch) the window is treated as hidden from capture.
void show_main_window(Shell& shell);

// Hidden from capture unless the stored `ui.captureHidden` is exactly "0".
bool read_capture_hidden(Shell& shell);

// max(half the monitor, 360) in each direction, at the monitor's top-right corner.
void size_assistant_quarter(Shell& shell);

// The main window's Linux conventions: Ctrl+Q quits through the orderly exit (as the tray's
// "Quit"), and its close button hides it where a StatusNotifier host shows the tray item to
// bring it back, else iconifies it to the task bar.
void set_up_main_window_exits(Shell& shell);

void on_tray_menu_event(Shell& shell, std::string_view id);
void on_tray_icon_event(Shell& shell, TrayIconEvent event);

}  // namespace bml
