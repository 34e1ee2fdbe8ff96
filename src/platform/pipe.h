// A pipe whose two ends are owned descriptors, both close-on-exec: a child gets an end only
// when it is passed on purpose (platform/child_process.h's ForkSpec).
#pragma once

#include "base/app_error.h"
#include "platform/unique_fd.h"

namespace bml::platform {

struct Pipe {
  UniqueFd read, write;
};

// Fails with Io "pipe: <the system's text>" when the descriptors cannot be made.
Result<Pipe> make_pipe();

}  // namespace bml::platform
