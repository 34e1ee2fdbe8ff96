// The three global hotkeys and their registration with the desktop's key grabber.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bml {

class Shell;

enum class Modifier : unsigned { Control = 1, Shift = 2 };

struct Hotkey {
  int id;                // 1, 2 or 3
  unsigned modifiers;    // Modifier bits
  std::string_view key;  // key name as the key grabber spells it ("space", "s", "a")
  std::string_view accelerator;
};

// Toggle the overlay; show the main window and ask for a scan; answer now.
inline constexpr Hotkey kHotkeys[] = {
    {1, 3u, "space", "<Control><Shift>space"},
    {2, 3u, "s", "<Control><Shift>s"},
    {3, 3u, "a", "<Control><Shift>a"},
};

using HotkeyHandler = std::function<void(const Hotkey&)>;

// The hotkeys of the run, grabbed with the desktop's key grabber. The grabber's callbacks
// reach the handler through this object, so its end lets the grabs go. One per process: it
// initialises the grabber.
class GlobalHotkeys {
 public:
  explicit GlobalHotkeys(HotkeyHandler handler);
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  // Registers each hotkey in order; one that cannot be grabbed (another program holds it) is
  // skipped silently. Returns how many were registered.
  int register_hotkeys(std::span<const Hotkey> hotkeys);

 private:
  struct Binding {
    GlobalHotkeys* owner;
    Hotkey hotkey;
    std::string accelerator;
  };
  // The grabber's callback; `data` is the Binding.
  static void on_key(const char* keystring, void* data);

  HotkeyHandler handler_;
  std::vector<std::unique_ptr<Binding>> bindings_;  // the grabbed ones
};

// What the hotkeys do once pressed.
void on_global_shortcut(Shell& shell, const Hotkey& hotkey);

}  // namespace bml
