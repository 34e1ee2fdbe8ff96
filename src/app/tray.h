// The tray item: a fully transparent 32 x 32 icon without a tooltip and a menu with "Show" and
// "Quit". Uses a StatusNotifier item where the desktop hosts one, else an XEmbed status icon;
// that choice is made here only. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/windows.h"
#include "base/app_error.h"

namespace bml {

struct TrayHandlers {
  std::function<void(std::string_view id)> on_menu;
  std::function<void(TrayIconEvent)> on_icon;
};

// Builds the menu and the tray item and keeps them for the whole run. `icon_dir` receives the
// icon file a StatusNotifier host needs.
Status build_tray(TrayHandlers handlers, const std::string& icon_dir);

}  // namespace bml
