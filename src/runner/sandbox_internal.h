// What the parts of runner/sandbox_process.h share: its launch, its sockets' bounds and maker, its
// tmpfs' inode counts, its release, the driving of a call's pipes, its ending, the list of
// sandboxes the exit ends and the spare's checks each live in a file of their own and meet here.
// Nothing outside runner/sandbox_*.cpp and the runner's tests includes it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "runner/sandbox_process.h"

namespace bml::runner {

// How long a sandbox may take to read its program. It reads while it sets up, so this only
// keeps a sandbox that stopped reading from holding the call.
inline constexpr auto kProgramGuard = std::chrono::seconds(10);

// One output stream: keeps the first bytes up to a few beyond the output limit, counts and
// drops the rest.
struct Sink {
  platform::UniqueFd fd;
  std::string kept;
  std::uint64_t total = 0;
  bool open() const { return static_cast<bool>(fd); }
  // Reads what is there, at most 1 MiB so a fast writer cannot hold the loop past the time
  // limit; closes at end of input or on error.
  void drain();
};

// Writes all of `bytes` to the non-blocking `fd`, waiting for room until `guard`; 0, or the
// errno of a failure, ETIMEDOUT when the reader did not take it in time. SIGPIPE never reaches
// the process.
int write_all(int fd, std::string_view bytes, Clock::time_point guard);

// Sets `resource` of the sandbox's init, whose tasks inherit it (as the sandbox's user
// `run_as` where root may not set it directly); the init's pidfd is checked afterwards, so
// that a number reused since cannot have been hit. 0, or the errno.
int limit_init(pid_t init, int init_pidfd, int resource, const rlimit& limit,
               std::optional<uid_t> run_as);

// The namespace /proc/`init`/ns/`kind` ("net", "mnt") of the sandbox's init and the user
// namespace that owns it (the init's own user namespace may be one bubblewrap made inside it
// already), for platform::run_in_namespaces(). 0, or the errno: ESRCH once the init has ended.
int open_init_namespace(pid_t init, int init_pidfd, const char* kind, platform::UniqueFd* ns,
                        platform::UniqueFd* user);

// The parent of `pid` from /proc, or -1.
pid_t parent_of(pid_t pid);
// What follows the command name in /proc/`pid`/stat (" <state> <ppid> ..."); "" when it is gone.
std::string stat_fields(pid_t pid);

// What bubblewrap wrote before it gave up: its standard error to the end, trimmed. Called
// once nothing of the sandbox runs any more, so the pipe is at its end.
std::string sandbox_complaint(Sink& err);

// How a spare's starter (or the interpreter of a sandbox of the call's own) was found: the
// process the init started, from the kernel's list of its children under `proc_dir` (/proc),
// once its pidfd is held and its parent checked; kept in `starter_fd` and `starter_pid`.
StarterLookup find_starter(Sandbox& sb, const std::string& proc_dir);

// Waits, at most until `guard`, for one byte on `fd` while the sandbox behind `exit_fd` runs
// and `cancel` is not readable; the byte, or 0 when none came.
char await_byte(int fd, int exit_fd, int cancel, Clock::time_point guard);

// Starts bubblewrap for `sb` as `spec` says and keeps it among the sandboxes the exit ends
// (end_sandboxes_for_exit()) until it is ended; none starts unseen. Launch fails once the
// process is ending.
Result<pid_t> start_bubblewrap(const Sandbox& sb, const platform::ForkSpec& spec);

// Bounds what the sockets of `sb`, whose init `init` it holds, may hold (runner/sandbox.h) and
// starts its socket maker, which serves the socket filter's `listener`; ends the sandbox when
// either fails, in bubblewrap's words where the init failed its own setup.
Status bound_sandbox_sockets(Sandbox& sb, pid_t init, platform::UniqueFd listener);

// Sets the inode counts of the run directory's and /dev/shm's tmpfs (runner/sandbox.h) once
// bubblewrap has mounted them, waiting for that at most kProgramGuard; before anything of the
// call runs. Ends the sandbox when that fails, in bubblewrap's words where it failed first.
Status bound_tmpfs_inodes(Sandbox& sb);

// Tells the exit the sandbox's init, once its pidfd is held.
void note_init(const Sandbox& sb);

// Tells the exit the sandbox's socket maker, once started; ends it at once where the exit has
// already ended the sandboxes.
void note_maker(const Sandbox& sb);

// Forgets `sb`, before its bubblewrap is reaped.
void forget_sandbox(const Sandbox& sb);

}  // namespace bml::runner
