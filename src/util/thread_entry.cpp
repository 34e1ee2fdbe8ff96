/*
 * Writes one formatted line to standard error and flushes it at once.
 */
#include "util/thread_entry.h"

#include <cstdio>

namespace bml {

void log_escaped_exception(std::string_view where, std::string_view what) noexcept {
  // The precision arguments bound each view, which need not be null-terminated.
  std::fprintf(stderr, "Brindlemark Lab: %.*s: unexpected exception: %.*s\n",
               static_cast<int>(where.size()), where.data(), static_cast<int>(what.size()),
               what.data());
  std::fflush(stderr);
}

}  // namespace bml
