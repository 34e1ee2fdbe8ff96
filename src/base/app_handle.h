// The application handle: what command handlers may ask of the running application, without
// naming GTK. It is the event sink and the window rules together, plus the orderly exit and
// the shell's own services. app/app_host.* implements it over the shell; tests use a
// recording fake.
#pragma once

#include "base/event_sink.h"
#include "base/window_rules.h"

namespace bml {

class ShellServices;

class AppHandle : public EventSink, public WindowRules {
 public:
  // Orderly exit: the loop's exit event runs, then the process ends with `code`.
  virtual void exit(int code) = 0;

  // The shell's own services ("plugin:" commands): windows by label, events to one window, the
  // opener, restart. Attached once before the first call; null for hosts without windows.
  ShellServices* shell_services() const { return shell_services_; }
  void attach_shell_services(ShellServices* services) { shell_services_ = services; }

 private:
  ShellServices* shell_services_ = nullptr;  // not owned
};

}  // namespace bml
