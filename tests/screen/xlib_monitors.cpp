// Xlib because libxcb 1.15 miscomputes the length of the SetMonitor request. Monitors made
// this way end with the connection (as those of `xrandr --setmonitor` end with xrandr).
#include "screen/xlib_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace bml::testing {

XlibMonitors::XlibMonitors() : display_(XOpenDisplay(nullptr)) {}

XlibMonitors::~XlibMonitors() {
  if (display_ != nullptr) XCloseDisplay(static_cast<::Display*>(display_));
}

bool XlibMonitors::add(const char* name, int x, int width, bool primary) {
  auto* d = static_cast<::Display*>(display_);
  if (d == nullptr) return false;
  int major = 0, minor = 0;
  if (!XRRQueryVersion(d, &major, &minor)) return false;
  XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
  if (m == nullptr) return false;
  m->name = XInternAtom(d, name, False);
  m->primary = primary ? True : False;
  m->x = x;
  m->y = 0;
  m->width = width;
  m->height = DisplayHeight(d, DefaultScreen(d));
  m->mwidth = width / 4;
  m->mheight = m->height / 4;
  XRRSetMonitor(d, DefaultRootWindow(d), m);
  XSync(d, False);
  XRRFreeMonitors(m);
  return true;
}

}  // namespace bml::testing
