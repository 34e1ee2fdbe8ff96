// Whether this process has a session bus, and keeping every library in it and in its children
// from starting one of its own where it has none: GLib and libdbus then run dbus-launch, whose
// private bus (with the accessibility bus it activates) no other program knows of and outlives
// the process. And the environment the programs it starts for the user get: the one it was
// started with, where it changed a variable for itself alone (that guard, the display backend).
#pragma once

#include <optional>
#include <string>
#include <utility>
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

// Sets the environment variable `name` to `value` for this process alone: the programs it
// starts get the value it was started with, or none where it was unset. Before a second thread
// exists (it sets an environment variable).
void set_for_this_process(const std::string& name, const std::string& value);

// The variables set_for_this_process() changed, each with the value this process was started
// with (nullopt: unset).
std::vector<std::pair<std::string, std::optional<std::string>>> started_values();

// This process's environment as the programs it starts are given it: as it is now, with the
// variables it changed for itself alone as it was started with them.
std::vector<std::string> child_environment();

}  // namespace bml::platform
