// The end of the process: its children (the web engine's helpers, openers) are given a moment
// to leave once their connections are closed, then told to. Used before the final _exit and
// before a relaunch's exec, so nothing of this run outlives it.
#pragma once

namespace bml {

// Flushes stdio, closes every descriptor above the standard three (ending the web processes'
// connections and freeing the instance lock, socket and database) and reaps every child:
// 1 s to go by themselves, then SIGTERM, then SIGKILL. Main thread, at the very end only.
void end_child_processes();

}  // namespace bml
