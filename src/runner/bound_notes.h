// The lines a call's error output ends with when its program met a bound of the whole call, so
// that what the page shows says why the program failed.
#pragma once

#include <string>

namespace bml::runner {

// The notes for a program whose error output is `err_text`, "" when it met no bound;
// `dir_full` when its run directory had no room left at its end.
std::string bound_notes(const std::string& err_text, bool dir_full);

}  // namespace bml::runner
