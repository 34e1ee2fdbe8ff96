// What one run of the application owns. run() builds it field by field and keeps it until the
// process ends: run() never returns and the process ends without unwinding it, so every
// callback handed a pointer to it (signal sources, the single-instance handlers, the setup and
// exit hooks, the tray and the hotkeys) may rely on it for as long as it can fire.
#pragma once

#include <memory>

namespace bml {

class AppHost;
class DeepLinkListener;
class Dispatcher;
class GlobalHotkeys;
class ShellServices;
class Shell;
class SingleInstance;
struct AppState;
struct Tray;
namespace runner {
class PythonRunner;
}

struct AppRuntime {
  AppRuntime();
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  // Built by run(), in this order.
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<Shell> shell;
  // The first launch's links and whether opened links are taken yet; the single-instance
  // handlers, the setup hook and the host read it.
  std::unique_ptr<DeepLinkListener> links;
  // Made by the setup hook; the shell manages it. Declared before the dispatcher, whose
  // workers may still use it while they are drained.
  std::unique_ptr<AppState> state;
  std::unique_ptr<AppHost> host;
  // Keeps a sandbox ready for the next code run; the exit event ends it.
  std::unique_ptr<runner::PythonRunner> runner;
  std::unique_ptr<ShellServices> shell_services;
  std::unique_ptr<Dispatcher> dispatcher;
  // Made by the setup hook.
  std::unique_ptr<Tray> tray;
  std::unique_ptr<GlobalHotkeys> hotkeys;
};

}  // namespace bml
