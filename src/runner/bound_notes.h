// The lines a call's error output ends with when its program met a bound of the whole call, so
// that what the page shows says why the program failed, or when what it printed was changed.
#pragma once

#include <string>

namespace bml::runner {

// How a call ended, besides its error output: whether its files had no room left at the end
// and its shared memory at any time, whether its program was killed by SIGBUS, whether either
// output held bytes that are not UTF-8, and whether something outside the run killed a part of
// it.
struct CallEnd {
  bool run_dir_full = false;
  bool shm_dir_full = false;
  // Whether either tmpfs held as many inodes as it may at the end (the run directory) or at any
  // time (/dev/shm).
  bool run_dir_inodes_full = false;
  bool shm_dir_inodes_full = false;
  bool sigbus = false;
  bool stdout_not_utf8 = false;
  bool stderr_not_utf8 = false;
  // Ended by SIGKILL that the runner did not send while the kernel's out-of-memory killer ended
  // a process of the application's memory cgroup, or where that has no count of its own, of the
  // machine (`oom_kill_on_machine`).
  bool killed_out_of_memory = false;
  bool oom_kill_on_machine = false;
  // The program's text names a multiprocessing manager, whose server may fail to start a thread
  // without a word in the error output.
  bool names_manager = false;
  // The sandbox's socket maker was killed before the run ended.
  bool maker_killed = false;
};

// The notes for a program whose error output is `err_text`, "" when it met no bound and its
// outputs were shown as they came.
std::string bound_notes(const std::string& err_text, CallEnd end);

}  // namespace bml::runner
