// The end of the process: its children (the web engine's helpers, openers) are told to end
// and reaped. Used before the final _exit and before a relaunch's exec, so nothing of this
// run outlives it.
#pragma once

namespace bml {

// Flushes stdio, asks every child to end (SIGTERM) and reaps them; those still there after
// 1 s get SIGKILL. Main thread, at the very end only.
void end_child_processes();

}  // namespace bml
