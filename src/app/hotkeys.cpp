#include "app/hotkeys.h"

#include <keybinder.h>

#include <string>

#include "app/windows.h"
#include "base/events.h"
#include "shell/shell.h"

namespace bml {

namespace {

struct Binding {
  Hotkey hotkey;
  HotkeyHandler* handler;
};

}  // namespace

int register_hotkeys(std::span<const Hotkey> hotkeys, HotkeyHandler handler) {
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    // Raw key codes plus modifiers: the "cooked" mode folds Shift into the key and then never
    // matches Control+Shift+<letter>.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised = true;
  }
  // The handler and bindings live for the whole run: hotkeys are never unregistered.
  auto* kept = new HotkeyHandler(std::move(handler));
  int registered = 0;
  for (const auto& h : hotkeys) {
    auto* binding = new Binding{h, kept};
    const std::string accel(h.accelerator);
    gboolean ok = keybinder_bind(
        accel.c_str(),
        [](const char*, void* data) {
          auto* b = static_cast<Binding*>(data);
          (*b->handler)(b->hotkey);
        },
        binding);
    if (ok) {
      ++registered;
    } else {
      delete binding;
    }
  }
  return registered;
}

void on_global_shortcut(Shell& shell, const Hotkey& hotkey) {
  switch (hotkey.id) {
    case 1: {
      WindowEntry* overlay = shell.window("assistant");
      if (overlay == nullptr) return;
      if (shell.is_visible(*overlay)) {
        shell.hide(*overlay);
        return;
      }
      shell.set_capture_hidden(*overlay, true);
      size_assistant_quarter(shell);
      shell.show(*overlay);
      shell.focus(*overlay);
      return;
    }
    case 2:
      show_main_window(shell);
      shell.emit(events::kScanTrigger, nullptr);
      return;
    case 3:
      shell.emit(events::kAnswerNow, nullptr);
      return;
    default:
      return;
  }
}

}  // namespace bml
