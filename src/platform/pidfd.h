// Process descriptors: a handle on one process that its number cannot outlive, so a signal
// sent through it never reaches a process that took the number over. Readable (POLLIN) once
// the process has ended.
#pragma once

#include <sys/types.h>

#include "platform/unique_fd.h"

namespace bml::platform {

// A descriptor for `pid`, close-on-exec; empty when the process is gone or the kernel has no
// process descriptors.
UniqueFd pidfd_open(pid_t pid);

// SIGKILL to the process behind `pidfd`; nothing when it has ended.
void pidfd_kill(int pidfd);

// `signal` to the process behind `pidfd`: 0, or the errno (ESRCH once it has ended).
int pidfd_signal(int pidfd, int signal);

// 0 while the process behind `pidfd` has not ended (a signal 0 reaches it); else the errno of
// the check, ESRCH once it has ended.
int pidfd_check(int pidfd);

}  // namespace bml::platform
