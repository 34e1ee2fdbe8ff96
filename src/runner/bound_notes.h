// The lines a call's error output ends with when its program met a bound of the whole call, so
// that what the page shows says why the program failed.
#pragma once

#include <string>

namespace bml::runner {

// How a call ended, besides its error output: whether its files and its shared memory had no
// room left, and whether its program was killed by SIGBUS.
struct CallEnd {
  bool run_dir_full = false;
  bool shm_dir_full = false;
  bool sigbus = false;
};

// The notes for a program whose error output is `err_text`, "" when it met no bound.
std::string bound_notes(const std::string& err_text, CallEnd end);

}  // namespace bml::runner
