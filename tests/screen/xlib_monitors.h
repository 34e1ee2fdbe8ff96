// Test helper: extra RandR monitors on the test's X server, alive while the object lives.
// Kept apart from the tests because Xlib's macros (None, Bool, Status) clash with C++ names.
#pragma once

#include <memory>

namespace bml::testing {

class XlibMonitors {
 public:
  XlibMonitors();
  ~XlibMonitors();
  XlibMonitors(const XlibMonitors&) = delete;
  XlibMonitors& operator=(const XlibMonitors&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Adds a monitor covering x .. x + width of the screen's full height; false on failure.
  bool add(const char* name, int x, int width, bool primary);

 private:
  void* display_;  // ::Display*
};

}  // namespace bml::testing
