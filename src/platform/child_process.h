// Child processes. ChildProcess: one started from an argv (never through a shell) in a process
// group of its own, so a kill reaches everything it started. It inherits no descriptor of the
// parent beyond its three standard streams. Not thread-safe: the owner (a locked AppState slot)
// serialises use. The destructor kills and reaps a child that is still running.
// Beside it, the start of a held child by fork and exec (fork_exec), a child sharing this
// process's memory for raw system calls (clone_sharing_memory), a limit set as another user
// (set_limit_as), a few calls made in other namespaces (run_in_namespaces), the kill, wait and reap
// of a started child's pid, and the lookup of a program on a PATH (find_on_path).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"

namespace bml::platform {

class ChildProcess final {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program; looked up on PATH when bare
    // Standard output and error both go here (truncated first); /dev/null when unset.
    std::optional<std::filesystem::path> output_file;
    // Set: standard output goes to /dev/null and standard error to this open descriptor
    // (-1: the parent's own standard error); `output_file` is then unused. The caller keeps
    // ownership of the descriptor.
    std::optional<int> error_fd;
    // Standard input is the parent's own instead of /dev/null.
    bool inherit_stdin = false;
  };

  // Fails with Io carrying the system's text when the program cannot be started.
  static Result<std::unique_ptr<ChildProcess>> spawn(const Options& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True while the child has not been seen to exit; reaps it when it has.
  bool running();
  // SIGKILL to the child's group unless it is known to have exited.
  void kill();
  // Blocks until the child has exited and been reaped; returns the raw wait status.
  int wait();
  std::optional<int> exit_status() const { return status_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// A start by fork and exec, for a program that must be held by its resource limits, its user
// and its descriptors before it runs a single instruction, which posix_spawn cannot promise.
// The child gets a session (and so a process group) of its own, the given environment only,
// default signal handling with nothing blocked, and no descriptor of the parent beyond its
// standard streams and the passed ones. The caller owns the pid: it ends the child with
// kill_group() while the child is unreaped and then reaps it with reap().
struct ForkSpec {
  std::string program;  // absolute path, never looked up
  std::vector<std::string> argv;
  std::vector<std::string> env;
  const char* cwd = nullptr;  // unset: the parent's
  struct Limits {
    std::uint64_t cpu_seconds = 0;  // soft limit; the hard one is a second more
    rlim_t address_space = 0;
    rlim_t file_size = 0;
    rlim_t open_files = 0;
  };
  std::optional<Limits> limits;                       // set: in force before exec
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;  // -1: /dev/null
  // Kept open in the child as descriptors 3, 4, ... in this order (at most kMaxPassedFds).
  std::vector<int> pass_fds;
  static constexpr std::size_t kMaxPassedFds = 8;
  // Set: the child takes this user and group id (and no supplementary groups) before exec.
  std::optional<uid_t> run_as;
  // The child joins a new, empty session keyring before exec, so that it possesses none of the
  // keys of the session it was started from. Where the kernel offers no keys to this process
  // (no key support, or a filter of its own refuses the calls) there is nothing to leave; where
  // the user's key quota is used up, the child keeps the keyring it has rather than not start
  // (the code runner's filter refuses every key call in any case).
  bool new_session_keyring = false;
  // Set: the child's out-of-memory score adjustment (/proc/self/oom_score_adj, -1000 to 1000)
  // before exec, which everything it starts inherits. Any process may raise its own; the
  // parent's stays as it is.
  std::optional<int> oom_score_adj;
  // Set (classic BPF, as seccomp takes it): the child takes this filter on with a listener of
  // its own, which it sends on the datagram or sequenced socket `listener_to` (an SCM_RIGHTS
  // message) before anything else; the listener then answers for the program and everything it
  // starts. Needs no-new-privileges, which the child takes on with it.
  std::string_view listener_filter;
  int listener_to = -1;
};

// The child's pid once it has executed `program`. Fails with Launch carrying the system's text
// when the child could not get that far (it is reaped then), with Io when a pipe or the fork
// fails.
Result<pid_t> fork_exec(const ForkSpec& spec);

// `strings` as the null-terminated array of C strings that exec and posix_spawn take; it points
// into `strings`, so it is valid while they live unchanged.
std::vector<char*> exec_strings(const std::vector<std::string>& strings);

// Starts `fn(arg)` in a child that shares this process's memory (CLONE_VM | CLONE_VFORK), on a
// stack of `stack_bytes` of its own and with every signal blocked, so `fn` makes raw system
// calls only; the caller goes on once the child has executed a program or ended. Where the
// child takes other user or group ids, or joins a user namespace (`changes_ids`), the kernel
// marks the shared memory non-dumpable, and that mark would outlive the child: this process
// then gets back the setting it had once the child, and whatever shares its memory and
// descriptors, has left that memory (a close-on-exec descriptor numbered above those fork_exec
// places reports it, so `fn` leaves it open), and such starts go one at a time. The child's pid
// (not reaped), or -1 with errno set.
pid_t clone_sharing_memory(int (*fn)(void*), void* arg, std::size_t stack_bytes, bool changes_ids);

// Sets `resource` of the process `pid` to `limit` from a short-lived child that first takes the
// user and group id `id` (and no supplementary groups): a process's owner may lower its limits,
// while a root without CAP_SYS_RESOURCE may not touch another user's. 0, or the errno.
int set_limit_as(pid_t pid, int resource, const rlimit& limit, uid_t id);

// Runs `fn(arg)` in a short-lived child that shares this process's memory once it has joined
// the user namespace `user` and then the namespace `ns` of type `ns_type` (CLONE_NEWNET,
// CLONE_NEWNS...), and reaps it: a process of its own, unlike a thread, may join another user
// namespace. `fn` makes raw system calls only and returns 0 or an errno. 0, or the errno.
int run_in_namespaces(int user, int ns, int ns_type, int (*fn)(void*), void* arg);

// SIGKILL to the process group `pid` leads. Only while `pid` is not yet reaped: its group id
// cannot have been reused then.
void kill_group(pid_t pid);

// True once `pid` has ended, leaving it unreaped so that its group can still be killed safely.
Result<bool> has_ended(pid_t pid);

// Blocks until `pid` has ended, leaving it unreaped.
void wait_ended_unreaped(pid_t pid);

// Reaps `pid`, blocking; the raw wait status, or -1 when it cannot be read.
int reap(pid_t pid);

// The first executable regular file named `name` in the colon-separated `path` whose resolved
// location `accept` takes, resolved. The first one passed over by `accept` goes to
// `passed_over` when that is still empty.
std::optional<std::string> find_on_path(
    std::string_view name, std::string_view path,
    const std::function<bool(const std::filesystem::path&)>& accept, std::string* passed_over);

}  // namespace bml::platform
