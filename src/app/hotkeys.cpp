/*
 * Grabs global key combinations through keybinder and turns each press into a call of the owner's
 * handler. The grabber keeps a raw pointer to a binding, which leads back to the owning object and
 * its hotkey. The separate function at the end carries out the action, chosen by the hotkey's id.
 */
#include "app/hotkeys.h"

#include <keybinder.h>

#include <string>

#include "app/windows.h"
#include "base/events.h"
#include "shell/shell.h"

namespace bml {

GlobalHotkeys::GlobalHotkeys(HotkeyHandler handler) : handler_(std::move(handler)) {
  keybinder_init();
  // Raw key codes plus modifiers: the "cooked" mode folds Shift into the key and then never
  // matches Control+Shift+<letter>.
  keybinder_set_use_cooked_accelerators(FALSE);
}

GlobalHotkeys::~GlobalHotkeys() {
  // Runs before the members are destroyed, so no grab is left pointing at a freed binding.
  for (const auto& b : bindings_) keybinder_unbind(b->accelerator.c_str(), on_key);
}

int GlobalHotkeys::register_hotkeys(std::span<const Hotkey> hotkeys) {
  int registered = 0;
  for (const auto& h : hotkeys) {
    // Allocated on its own so its address stays valid when the vector grows. The copied hotkey
    // still views the caller's text.
    auto binding = std::make_unique<Binding>(Binding{this, h, std::string(h.accelerator)});
    if (keybinder_bind(binding->accelerator.c_str(), on_key, binding.get())) {
      bindings_.push_back(std::move(binding));
      ++registered;
    }
  }
  return registered;
}

void GlobalHotkeys::on_key(const char*, void* data) {
  auto* b = static_cast<Binding*>(data);
  b->owner->handler_(b->hotkey);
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
      // Hidden from capture and sized before it is shown, so it never appears without either.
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
