/*
 * Forwards each call to the shell's own method, to the deep-link listener for launch links, or to
 * a free function that takes the shell.
 */
#include "app/app_host.h"

#include "app/browser_window.h"
#include "app/deep_links.h"
#include "app/windows.h"
#include "shell/shell.h"

namespace bml {

void AppHost::emit(std::string_view event, const Json& payload) {
  shell_.emit(event, payload);
}
void AppHost::post_to_main(std::function<void()> fn) {
  shell_.post_to_main(std::move(fn));
}
void AppHost::exit(int code) {
  shell_.exit(code);
}
std::vector<std::string> AppHost::launch_links() const {
  return links_.launch_links();
}

void AppHost::set_capture_hidden(std::string_view label, bool hidden) {
  shell_.set_capture_hidden(label, hidden);
}

// The bml:: prefix is needed here and below: inside the class the bare name finds the member,
// which hides the free function.
void AppHost::size_assistant_quarter() {
  bml::size_assistant_quarter(shell_);
}

Status AppHost::show_browser(const std::string& url, bool protect) {
  return bml::show_browser(shell_, url, protect);
}
bool AppHost::has_browser() const {
  return bml::has_browser(shell_);
}
Status AppHost::set_browser_visible(bool visible) {
  return bml::set_browser_visible(shell_, visible);
}
void AppHost::close_browser() {
  bml::close_browser(shell_);
}

}  // namespace bml
