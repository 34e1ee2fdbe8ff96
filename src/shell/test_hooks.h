// The one seam for what only test builds do inside the shell: WebDriver automation of the main
// view, the benchmark's first-frame report and in-page script, the bridge's arrival times and
// the "test" shell service on the main page. A release build gets the base class, which does
// nothing; shell/test_hooks.cpp holds the test build's. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"

namespace bml {

class WebView;
class WebKitViews;

class TestHooks {
 public:
  virtual ~TestHooks() = default;

  // Whether WebDriver may drive the main view (asked for with --automation).
  virtual bool allows_automation() const { return false; }
  // Once the web contexts exist: `main_view` finds the view WebDriver drives.
  virtual void prepare(WebKitViews& /*views*/, std::function<WebView*()> /*main_view*/) {}
  // A bridge message has arrived (before it is decoded).
  virtual void bridge_message_arrived() {}
  // Shell services a window may call on top of its capabilities.
  virtual bool grants(std::string_view /*window*/, std::string_view /*service*/) const {
    return false;
  }
  // Round-trip figures of the bridge since the last call (null without any).
  virtual Json take_arrival_stats() { return nullptr; }
  // The main page has painted its first frame at `at` (the page's wall-clock record).
  virtual void first_frame(WebView& /*view*/, const std::string& /*at*/) {}
};

// The hooks of this build: the test build's, or the inert base. `automation`: the launch asked
// for WebDriver automation.
std::unique_ptr<TestHooks> make_test_hooks(bool automation);

}  // namespace bml
