// Whether this process has a session bus, and keeping every library in it and in its children
// from starting one of its own where it has none: GLib and libdbus then run dbus-launch, whose
// private bus (with the accessibility bus it activates) no other program knows of and outlives
// the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bml::platform {

// Why there is no session bus to use (neither an address nor the runtime directory's bus
// socket), or nothing when there is one. Reads the environment; callable from any thread.
std::optional<std::string> missing_session_bus();

// Where there is no session bus, names one that every client fails to reach at once, so no
// library of this process or of its children (the web engine's helpers, the accessibility
// bridge) starts one. missing_session_bus() keeps its answer. At the start of main, before a
// second thread exists (it sets an environment variable).
void forbid_session_bus_autolaunch();

// The session bus address this process was started with (nullopt: none was set), before
// forbid_session_bus_autolaunch() named the unreachable one: the programs it starts for the
// user (the opener's handlers, servers) get that one, not the app's own guard.
std::optional<std::string> started_bus_address();

// This process's environment as the programs it starts are given it: as it is now, with the
// session bus address it was started with.
std::vector<std::string> child_environment();

}  // namespace bml::platform
