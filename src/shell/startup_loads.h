// Start-up loads: the first window's page goes first; the other windows' pages load once it
// has painted its first frame after its first render, so they do not compete with it for the
// shared web process. The page records that moment on its root element (data-first-frame-at);
// a script watching for the record tells us at once. Should it never come, they load a little
// after the first page has finished loading. Main thread only.
#pragma once

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

namespace bml {

class TestHooks;
class WebView;

class StartupLoads {
 public:
  static constexpr guint kFallbackMs = 1500;

  explicit StartupLoads(TestHooks& hooks) : hooks_(hooks) {}
  ~StartupLoads();
  StartupLoads(const StartupLoads&) = delete;
  StartupLoads& operator=(const StartupLoads&) = delete;

  // Makes `first` the view the others wait for and loads `uri` in it. Once only.
  void lead(WebView& first, const std::string& uri);
  // Loads `uri` in `view` once the first page has painted (at once when it already has).
  void add(WebView& view, std::string uri);
  // Starts the waiting loads (idempotent).
  void release();
  bool released() const { return released_; }

 private:
  void on_first_frame(WebView& first, const std::string& at);

  TestHooks& hooks_;
  std::vector<std::pair<WebView*, std::string>> pending_;  // views live for the whole run
  bool released_ = false;
  guint fallback_source_ = 0;
};

}  // namespace bml
