// A sandbox's socket maker: a process of the application's, in the sandbox's network namespace
// and the user namespace that owns it, that makes every AF_UNIX socket and socket pair the
// sandbox asks for (the sandbox's socket filter hands those calls to it, runner/
// syscall_filter.h) with a send buffer of kSandboxUnixBuffer (runner/sandbox.h) and puts it in
// the caller's descriptor table as the call's result. A program may not change that size (the
// system-call filter answers its own requests with success), so what an AF_UNIX socket holds
// unread is the caller's choice no longer: the kernel's default size, which a namespace may not
// lower, would let connections waiting on a listener, which no descriptor counts, hold six
// times as much.
//
// Only connections a listener accepts keep the default: the kernel makes them itself, in the
// client's connect. The maker is the target interpreter running a script of ours, started
// afresh, so that it holds nothing of the application's memory; it never runs a line of the
// sandbox's. It ends with its sandbox (once nothing in it can call it any more), with the
// thread that started it (as the sandbox's bubblewrap does), or when it is killed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/app_error.h"
#include "platform/unique_fd.h"

namespace bml::runner {

struct SocketMaker {
  pid_t pid = -1;
  platform::UniqueFd pidfd;
};

// Starts the maker for a sandbox whose network namespace is `net` and its owner `user`,
// serving the socket filter's `listener` with the interpreter at `interpreter`; as the
// sandbox's user `run_as` where the application is root, so that the sockets are that user's.
// Once it returns, the maker runs in those namespaces; the caller reaps it.
Result<SocketMaker> start_socket_maker(platform::UniqueFd listener, int net, int user,
                                       std::optional<uid_t> run_as, const std::string& interpreter);

}  // namespace bml::runner
