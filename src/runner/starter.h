// The starter a spare sandbox waits with: the target interpreter itself, started with nothing
// of any call, which takes the call's CPU limit and program and then executes the interpreter
// anew on main.py, so that the program starts in a fresh interpreter exactly as in a sandbox of
// its own.
#pragma once

#include <string>
#include <vector>

namespace bml::runner {

// The interpreter's arguments after its path, for a starter that reads its call on descriptor
// `program_fd` and reports on `ready_fd`. It writes one byte on `ready_fd` once it waits for
// its call, then reads "<CPU seconds>\n<program>" to the end of input, takes that CPU limit
// (soft N, hard N + 1), writes the program to main.py in its working directory as bubblewrap
// would (mode 0600, as it comes), puts back the signal defaults the interpreter changed at its
// start, and executes `program` anew as `program -I main.py`, as a sandbox of the call's own runs
// it. Nothing of it stays: its descriptors close on exec. '!' on `ready_fd` says it failed
// before the program started.
std::vector<std::string> starter_args(const std::string& program, int program_fd, int ready_fd);

}  // namespace bml::runner
