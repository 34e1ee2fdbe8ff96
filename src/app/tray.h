// The tray item: a fully transparent 32 x 32 icon without a tooltip and a menu with "Show" and
// "Quit". Uses a StatusNotifier item where the desktop hosts one, else an XEmbed status icon;
// that choice is made here only. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/windows.h"
#include "base/app_error.h"
#include "platform/gobject_ptr.h"

namespace bml {

struct TrayHandlers {
  std::function<void(std::string_view id)> on_menu;
  std::function<void(TrayIconEvent)> on_icon;
};

// The built tray: its menu and item (a GtkStatusIcon or an AppIndicator), whose signal
// handlers reach `handlers` through this object; its end takes both down.
struct Tray {
  explicit Tray(TrayHandlers h) : handlers(std::move(h)) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  TrayHandlers handlers;
  GtkWidget* menu = nullptr;
  platform::GObjectPtr<GObject> item;
};

// Asks the session bus whether a StatusNotifier host is there to show the tray item (the
// watcher's IsStatusNotifierHostRegistered) and hands the answer to `answer` on the main
// context: false without a watcher, a bus or an answer.
void ask_status_notifier_host(std::function<void(bool)> answer);

// Builds the menu and the tray item, which stay up as long as the result lives. `icon_dir`
// receives the icon file a StatusNotifier host needs.
Result<std::unique_ptr<Tray>> build_tray(TrayHandlers handlers, const std::string& icon_dir);

}  // namespace bml
