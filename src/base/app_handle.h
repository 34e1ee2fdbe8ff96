// The application handle: what command handlers may ask of the running application, without
// naming GTK. It is the event sink and the window rules together, plus the orderly exit and
// the shell's own services. app/app_host.* implements it over the shell; tests use a
// recording fake.
#pragma once

#include <string>
#include <vector>

#include "base/event_sink.h"
#include "base/window_rules.h"

namespace bml {

class ShellServices;
namespace runner {
class PythonRunner;
}

class AppHandle : public EventSink, public WindowRules {
 public:
  // Orderly exit: the loop's exit event runs, then the process ends with `code`.
  virtual void exit(int code) = 0;

  // The app-scheme links the process was launched with, in argument order (the deep-link
  // service's "get_current"); none for hosts without such a launch.
  virtual std::vector<std::string> launch_links() const { return {}; }

  // The shell's own services ("plugin:" commands): windows by label, events to one window, the
  // opener, restart. Attached once before the first call; null for hosts without windows.
  ShellServices* shell_services() const { return shell_services_; }
  void attach_shell_services(ShellServices* services) { shell_services_ = services; }

  // The code runner, which keeps a sandbox ready for the next call. Attached once before the
  // first call; null for hosts without one, whose calls start a sandbox each.
  runner::PythonRunner* python_runner() const { return python_runner_; }
  void attach_python_runner(runner::PythonRunner* runner) { python_runner_ = runner; }

 private:
  ShellServices* shell_services_ = nullptr;        // not owned
  runner::PythonRunner* python_runner_ = nullptr;  // not owned
};

}  // namespace bml
