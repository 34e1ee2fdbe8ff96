// The application handle over the running shell: events, posted work and the exit go straight
// to the shell; the window helpers apply the application's window rules (the overlay's
// placement, the in-app browser) through the shell's generic window operations.
#pragma once

#include "base/app_handle.h"

namespace bml {

class DeepLinkListener;
class Shell;

class AppHost final : public AppHandle {
 public:
  // `links` is the run's deep-link listener, which holds the first launch's links.
  AppHost(Shell& shell, const DeepLinkListener& links) : shell_(shell), links_(links) {}

  void emit(std::string_view event, const Json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  void exit(int code) override;
  std::vector<std::string> launch_links() const override;
  void set_capture_hidden(std::string_view label, bool hidden) override;
  bool capture_protection_available() const override { return false; }
  void size_assistant_quarter() override;
  Status show_browser(const std::string& url, bool protect) override;
  bool has_browser() const override;
  Status set_browser_visible(bool visible) override;
  void close_browser() override;

 private:
  Shell& shell_;
  const DeepLinkListener& links_;
};

}  // namespace bml
