// One descriptor passed over an AF_UNIX datagram or sequenced socket (an SCM_RIGHTS message
// with one byte of data).
#pragma once

#include "platform/unique_fd.h"

namespace bml::platform {

// Sends `fd` on `socket`. Async-signal-safe, so a child of fork_exec may call it. 0, or the
// errno (EIO when the message went short).
int send_fd(int socket, int fd);

// The descriptor of the message waiting on `socket`, close-on-exec; empty when none waits (it
// never blocks) or the message holds anything else.
UniqueFd receive_fd(int socket);

}  // namespace bml::platform
