// The application handle over the running shell: events, posted work and the exit go straight
// to the shell; the window helpers apply the application's window rules (the overlay's
// placement, the in-app browser) through the shell's generic window operations.
#pragma once

#include "base/app_handle.h"

namespace bml {

class Shell;

class AppHost final : public AppHandle {
 public:
  explicit AppHost(Shell& shell) : shell_(shell) {}

  void emit(std::string_view event, const Json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  void exit(int code) override;
  void set_capture_hidden(std::string_view label, bool hidden) override;
  bool capture_protection_available() const override { return false; }
  void size_assistant_quarter() override;
  Status show_browser(const std::string& url, bool protect) override;
  bool has_browser() const override;
  Status set_browser_visible(bool visible) override;
  void close_browser() override;

 private:
  Shell& shell_;
};

}  // namespace bml
