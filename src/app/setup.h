// Start-up: run() builds the compiled-in context on its own thread, makes the run's objects
// (AppRuntime), installs the dispatcher, then runs the event loop; setup_app() is the hook
// that turns the shell into this application once the loop is ready.
#pragma once

#include <filesystem>
#include <span>

#include "app/hotkeys.h"
#include "base/app_error.h"

namespace bml {

class Shell;
struct AppRuntime;

// Does not return: the process ends with the loop's exit code.
[[noreturn]] void run(int argc, char** argv);

// Data directory, database, AppState, capture protection, main window, tray, hotkeys; the
// state, the tray and the hotkeys are kept in `app`.
Status setup_app(std::span<const Hotkey> hotkeys, AppRuntime& app);

// On the loop's exit: kills and reaps the local speech-to-text server if one runs.
void on_run_event_exit(Shell& shell);

// `$XDG_DATA_HOME/<identifier>` (or ~/.local/share/<identifier>); empty when neither is set.
std::filesystem::path resolve_data_dir();
std::filesystem::path resolve_cache_dir();

}  // namespace bml
