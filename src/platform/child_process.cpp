#include "platform/child_process.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/fd_passing.h"
#include "platform/session_bus.h"
#include "platform/unique_fd.h"

namespace bml::platform {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC

// Held around the start of a child that shares this process's memory (CLONE_VM) and takes other
// user or group ids in it. The kernel then marks that memory non-dumpable, as it must while a
// process of another user runs in it; but the mark outlives the child's exec or end, and a
// process left non-dumpable writes no core file when it crashes. The setting this process had
// comes back only once the child has left the memory: the kernel wakes a vfork parent before
// the child's exec or exit has switched it away from the memory, and in that gap a process of
// the child's user could still open it through /proc. Such starts go one at a time, so that no
// process of another user ever runs in it while it is dumpable.
class KeepDumpable final {
 public:
  KeepDumpable() : lock_(mutex()), was_dumpable_(::prctl(PR_GET_DUMPABLE) == 1) {}
  ~KeepDumpable() {
    if (was_dumpable_ && ::prctl(PR_GET_DUMPABLE) != 1) ::prctl(PR_SET_DUMPABLE, 1);
  }
  KeepDumpable(const KeepDumpable&) = delete;
  KeepDumpable& operator=(const KeepDumpable&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> lock_;
  bool was_dumpable_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const Options& options) {
  if (options.argv.empty()) return AppError::invalid("empty command line");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  const std::string out =
      options.output_file ? options.output_file->string() : std::string("/dev/null");
  if (!options.inherit_stdin) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.error_fd) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (*options.error_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, *options.error_fd, STDERR_FILENO);
    }
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // Descriptors the parent opened without O_CLOEXEC (sockets, the database, pipes) must not
  // live on in a long-running child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv = exec_strings(options.argv);

  // The environment the application was started with, not its own guard against starting a
  // session bus.
  const std::vector<std::string> env = child_environment();
  std::vector<char*> envp = exec_strings(env);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return AppError::io(std::strerror(rc));
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill();
    wait();
  }
}

bool ChildProcess::running() {
  if (status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    return false;
  }
  if (r < 0 && errno != EINTR) {
    status_ = -1;  // cannot be read: treat as gone
    return false;
  }
  return true;
}

void ChildProcess::kill() {
  if (status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  while (!status_) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, 0);
    if (r == pid_) {
      status_ = st;
    } else if (r < 0 && errno != EINTR) {
      status_ = -1;
    }
  }
  return *status_;
}

std::optional<std::string> find_on_path(
    std::string_view name, std::string_view path,
    const std::function<bool(const std::filesystem::path&)>& accept, std::string* passed_over) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    // Not assigned "." afterwards: that makes GCC 12 warn (-Wrestrict) about its own string code.
    std::string dir = end > start ? std::string(path.substr(start, end - start)) : std::string(".");
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      std::error_code ec;
      fs::path resolved = fs::canonical(candidate, ec);
      if (!ec && accept(resolved)) return resolved.string();
      if (passed_over->empty()) *passed_over = candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// What the child of fork_exec works from: everything prepared before it starts, so that it calls
// only async-signal-safe functions on memory it shares with the parent.
struct ForkChild {
  const ForkSpec* spec;
  char* const* argv;
  char* const* envp;
  int null_fd;
  rlimit cpu, as, fsize, nofile;
  sock_fprog listener_filter;
  std::string oom_score_adj;  // the text to write, "" for none
  int error = 0;  // the child's errno when it could not reach exec; read once it is gone
};

// Takes `prog` on with a listener and sends the listener on `to`. 0, or the errno.
int take_filter_with_listener(const sock_fprog& prog, int to) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  const auto listener = static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
  if (listener < 0) return errno;
  const int e = send_fd(to, listener);
  ::close(listener);
  return e;
}

int fork_child_fail(ForkChild* c, int err) {
  c->error = err;
  _exit(127);
}

int fork_child(void* arg) {
  auto* c = static_cast<ForkChild*>(arg);
  const ForkSpec& spec = *c->spec;
  // Every signal is blocked here (the parent blocked them before the start). A handler of the
  // parent's must never run in this child, which shares the parent's memory: each one goes back
  // to the default before anything is unblocked. The application ignores SIGPIPE and may ignore
  // others; the program starts with the defaults of these.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0) continue;  // SIGKILL, SIGSTOP, glibc's own
    const bool handled = (old.sa_flags & SA_SIGINFO) != 0 ||
                         (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
    const bool reset =
        s == SIGPIPE || s == SIGINT || s == SIGTERM || s == SIGQUIT || s == SIGCHLD || s == SIGHUP;
    if (handled || reset) ::sigaction(s, &dfl, nullptr);
  }
  // A new session is also a new process group: one kill reaches all it starts.
  if (::setsid() < 0) return fork_child_fail(c, errno);
  // Before the user changes: /proc/self's files belong to the process's owner until then. A vfork
  // child's setting is its own, not the memory's other processes'.
  if (!c->oom_score_adj.empty()) {
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fork_child_fail(c, errno);
    const ssize_t n = ::write(fd, c->oom_score_adj.data(), c->oom_score_adj.size());
    const int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(c->oom_score_adj.size()))
      return fork_child_fail(c, n < 0 ? e : EIO);
  }
  // First, while `listener_to` still has its number: the placing below may take that number.
  if (!spec.listener_filter.empty()) {
    if (int e = take_filter_with_listener(c->listener_filter, spec.listener_to); e != 0) {
      return fork_child_fail(c, e);
    }
  }
  if (spec.cwd != nullptr && ::chdir(spec.cwd) != 0) return fork_child_fail(c, errno);
  const int in = spec.stdin_fd >= 0 ? spec.stdin_fd : c->null_fd;
  const int out = spec.stdout_fd >= 0 ? spec.stdout_fd : c->null_fd;
  const int err = spec.stderr_fd >= 0 ? spec.stderr_fd : c->null_fd;
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    return fork_child_fail(c, errno);
  }
  const std::size_t passed = spec.pass_fds.size();
  if (passed > ForkSpec::kMaxPassedFds) return fork_child_fail(c, EINVAL);
  // Moved above the targets first, so that no dup2 overwrites a source still to be placed.
  int high[ForkSpec::kMaxPassedFds];
  constexpr int kAboveTargets = 3 + static_cast<int>(ForkSpec::kMaxPassedFds);
  for (std::size_t i = 0; i < passed; ++i) {
    high[i] = ::fcntl(spec.pass_fds[i], F_DUPFD_CLOEXEC, kAboveTargets);
    if (high[i] < 0) return fork_child_fail(c, errno);
  }
  for (std::size_t i = 0; i < passed; ++i) {
    if (::dup2(high[i], 3 + static_cast<int>(i)) < 0) return fork_child_fail(c, errno);
  }
  const auto first_closed = static_cast<unsigned>(3 + passed);
  if (spec.run_as) {
    // Raw system calls: glibc's wrappers would change the ids of every thread of the parent,
    // whose memory this child shares.
    const long id = static_cast<long>(*spec.run_as);
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, id, id, id) != 0 ||
        ::syscall(SYS_setresuid, id, id, id) != 0) {
      return fork_child_fail(c, errno);
    }
  }
  // EDQUOT: the user's key quota (kernel.keys.maxkeys, 200 keys for a user other than root) is
  // used up, for one by many sandboxes at once; the child then goes on in the session keyring
  // it has, as where keys are unavailable.
  if (spec.new_session_keyring && ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 &&
      errno != ENOSYS && errno != EPERM && errno != EDQUOT) {
    return fork_child_fail(c, errno);
  }
  if (spec.limits) {
    if (::setrlimit(RLIMIT_CPU, &c->cpu) != 0 || ::setrlimit(RLIMIT_AS, &c->as) != 0 ||
        ::setrlimit(RLIMIT_FSIZE, &c->fsize) != 0 || ::setrlimit(RLIMIT_NOFILE, &c->nofile) != 0) {
      return fork_child_fail(c, errno);
    }
  }
  // Descriptors the application opened without close-on-exec stay out of the program.
  ::syscall(SYS_close_range, first_closed, ~0u, kCloseRangeCloexec);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(spec.program.c_str(), c->argv, c->envp);
  return fork_child_fail(c, errno);
}

// The child's own stack; it runs until exec while the parent waits.
constexpr std::size_t kForkChildStack = std::size_t{256} << 10;

}  // namespace

std::vector<char*> exec_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t clone_sharing_memory(int (*fn)(void*), void* arg, std::size_t stack_bytes, bool changes_ids) {
  // Its copy of the write end closes with the child's exec or exit, after the child has left
  // the memory. Numbered above every descriptor fork_child places, so that none of its dup2
  // calls closes it early.
  UniqueFd left_r, left_w;
  if (changes_ids) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    left_r.reset(ends[0]);
    left_w.reset(::fcntl(ends[1], F_DUPFD_CLOEXEC, 3 + static_cast<int>(ForkSpec::kMaxPassedFds)));
    ::close(ends[1]);
    if (!left_w) return -1;
  }
  void* stack = ::mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::optional<KeepDumpable> keep_dumpable;
  if (changes_ids) keep_dumpable.emplace();
  const pid_t pid =
      ::clone(fn, static_cast<char*>(stack) + stack_bytes, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
  const int clone_errno = errno;
  left_w.reset();
  if (pid > 0 && left_r) {
    char byte;
    while (::read(left_r.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }
  keep_dumpable.reset();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, stack_bytes);
  errno = clone_errno;
  return pid;
}

// A child of our own rather than posix_spawn: the resource limits, the user and the passed
// descriptors must be in force before the program runs a single line, which only the child
// itself can guarantee. It shares the parent's memory and the parent waits until it has
// executed the program or given up (vfork semantics), so a large application pays nothing for
// copying its address space.
Result<pid_t> fork_exec(const ForkSpec& spec) {
  std::vector<char*> argv = exec_strings(spec.argv);
  std::vector<char*> envp = exec_strings(spec.env);
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return AppError::io(std::string("/dev/null: ") + std::strerror(errno));
  const ForkSpec::Limits limits = spec.limits.value_or(ForkSpec::Limits{});
  ForkChild child{&spec,
                  argv.data(),
                  envp.data(),
                  devnull.get(),
                  {limits.cpu_seconds, limits.cpu_seconds + 1},
                  {limits.address_space, limits.address_space},
                  {limits.file_size, limits.file_size},
                  {limits.open_files, limits.open_files},
                  {static_cast<unsigned short>(spec.listener_filter.size() / sizeof(sock_filter)),
                   reinterpret_cast<sock_filter*>(const_cast<char*>(spec.listener_filter.data()))},
                  spec.oom_score_adj ? std::to_string(*spec.oom_score_adj) : std::string()};
  if (spec.listener_filter.size() % sizeof(sock_filter) != 0 ||
      spec.listener_filter.size() / sizeof(sock_filter) > BPF_MAXINSNS) {
    return AppError::io("fork: a filter is not a whole program");
  }
  const pid_t pid =
      clone_sharing_memory(fork_child, &child, kForkChildStack, spec.run_as.has_value());
  if (pid < 0) return AppError::io(std::string("fork: ") + std::strerror(errno));
  if (child.error != 0) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return AppError::launch(std::string(std::strerror(child.error)));
  }
  return pid;
}

namespace {

struct LimitSetter {
  pid_t target;
  int resource;
  rlimit limit;
  long id;
  int error = 0;
};

// Raw system calls only, and every signal stays blocked: it shares its parent's memory.
int limit_setter(void* arg) {
  auto* c = static_cast<LimitSetter*>(arg);
  if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
      ::syscall(SYS_setresgid, c->id, c->id, c->id) != 0 ||
      ::syscall(SYS_setresuid, c->id, c->id, c->id) != 0 ||
      ::syscall(SYS_prlimit64, c->target, c->resource, &c->limit, nullptr) != 0) {
    c->error = errno;
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

int set_limit_as(pid_t pid, int resource, const rlimit& limit, uid_t id) {
  LimitSetter setter{pid, resource, limit, static_cast<long>(id)};
  const pid_t child = clone_sharing_memory(limit_setter, &setter, std::size_t{64} << 10, true);
  if (child < 0) return errno;
  reap(child);
  return setter.error;
}

namespace {

struct NamespaceJoiner {
  int user, ns, ns_type;
  int (*fn)(void*);
  void* arg;
  int error = 0;
};

// Raw system calls only, and every signal stays blocked: it shares its parent's memory.
int namespace_joiner(void* arg) {
  auto* c = static_cast<NamespaceJoiner*>(arg);
  if (::syscall(SYS_setns, c->user, CLONE_NEWUSER) != 0 ||
      ::syscall(SYS_setns, c->ns, c->ns_type) != 0) {
    c->error = errno;
  } else {
    c->error = c->fn(c->arg);
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

int run_in_namespaces(int user, int ns, int ns_type, int (*fn)(void*), void* arg) {
  NamespaceJoiner joiner{user, ns, ns_type, fn, arg};
  // Joining the user namespace changes the child's credentials in the shared memory.
  const pid_t child = clone_sharing_memory(namespace_joiner, &joiner, std::size_t{64} << 10, true);
  if (child < 0) return errno;
  reap(child);
  return joiner.error;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
}

Result<bool> has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return AppError::io(std::strerror(errno));
  }
  return info.si_pid == pid;
}

void wait_ended_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

int reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return st;
}

}  // namespace bml::platform
