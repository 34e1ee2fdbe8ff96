// One process at a time on a data directory, whichever session bus it runs on (or none): the
// bus keeps a second launch off only when both are on the same one. The lock is an flock on
// `instance.lock`, held until the process ends (its descriptor is close-on-exec, so an exec
// for a relaunch lets it go). The file also says whether its holder is on its way out: an
// instance gives its bus name up before it ends, and a launch in between is then the primary
// one on the bus while the lock is still held.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/app_error.h"

namespace bml {

enum class DataDirLock {
  Taken,
  HeldByRunning,  // by a process that is not ending (so on another bus, or on none)
  HeldByExiting,  // by a process that is ending, and did not end within the wait
};

// Takes the lock of `data_dir` (created, private, when missing). While the holder says it is
// ending, tries again until `exit_wait` has passed. Io when the lock cannot be asked for.
Result<DataDirLock> lock_data_dir(const std::filesystem::path& data_dir,
                                  std::chrono::milliseconds exit_wait);

// Tells later launches that this process is ending. Call before the bus name is given up; a
// no-op when this process holds no lock.
void mark_data_dir_exiting();

}  // namespace bml
