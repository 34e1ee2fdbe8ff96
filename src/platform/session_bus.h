// Whether this process has a session bus, and keeping every library in it and in its children
// from starting one of its own where it has none: GLib and libdbus then run dbus-launch, whose
// private bus (with the accessibility bus it activates) no other program knows of and outlives
// the process.
#pragma once

#include <optional>
#include <string>

namespace bml::platform {

// Why there is no session bus to use (neither an address nor the runtime directory's bus
// socket), or nothing when there is one. Reads the environment; callable from any thread.
std::optional<std::string> missing_session_bus();

// Where there is no session bus, names one that every client fails to reach at once, so no
// library of this process or of its children (the web engine's helpers, the accessibility
// bridge) starts one. missing_session_bus() keeps its answer. At the start of main, before a
// second thread exists (it sets an environment variable).
void forbid_session_bus_autolaunch();

}  // namespace bml::platform
