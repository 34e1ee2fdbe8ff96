#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

extern char** environ;

namespace bml::platform {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC

[[noreturn]] void child_fail(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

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

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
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
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";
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

// fork + exec rather than posix_spawn: the resource limits must be in force before the
// program runs a single line, which only the child itself can guarantee. Between fork and
// exec the child calls only async-signal-safe functions on data prepared beforehand.
Result<pid_t> fork_exec(const ForkSpec& spec) {
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return AppError::io(std::string("pipe: ") + std::strerror(errno));
  }
  UniqueFd report_read(fds[0]);
  UniqueFd report_write(fds[1]);
  // Above the descriptors the child places its passed ones on.
  report_write = UniqueFd(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 10));
  if (!report_write) return AppError::io(std::string("pipe: ") + std::strerror(errno));
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return AppError::io(std::string("/dev/null: ") + std::strerror(errno));
  const int null_fd = devnull.get();
  const int report_fd = report_write.get();
  const ForkSpec::Limits limits = spec.limits.value_or(ForkSpec::Limits{});
  const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
  const rlimit as{limits.address_space, limits.address_space};
  const rlimit fsize{limits.file_size, limits.file_size};
  const rlimit nofile{limits.open_files, limits.open_files};

  pid_t pid = ::fork();
  if (pid < 0) return AppError::io(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A new session is also a new process group: one kill reaches all it starts.
    if (::setsid() < 0) child_fail(report_fd, errno);
    if (spec.cwd != nullptr && ::chdir(spec.cwd) != 0) child_fail(report_fd, errno);
    const int in = spec.stdin_fd >= 0 ? spec.stdin_fd : null_fd;
    const int out = spec.stdout_fd >= 0 ? spec.stdout_fd : null_fd;
    const int err = spec.stderr_fd >= 0 ? spec.stderr_fd : null_fd;
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      child_fail(report_fd, errno);
    }
    unsigned first_closed = 3;
    if (spec.pass_fd3 >= 0) {
      // Moved above 4 first, so that neither dup2 overwrites the other source.
      const int hi3 = ::fcntl(spec.pass_fd3, F_DUPFD_CLOEXEC, 10);
      const int hi4 = ::fcntl(spec.pass_fd4, F_DUPFD_CLOEXEC, 10);
      if (hi3 < 0 || hi4 < 0 || ::dup2(hi3, 3) < 0 || ::dup2(hi4, 4) < 0) {
        child_fail(report_fd, errno);
      }
      first_closed = 5;
    }
    if (spec.run_as) {
      // Raw system calls: the child of a threaded process has only this thread, and glibc's
      // wrappers would try to reach the others.
      const long id = static_cast<long>(*spec.run_as);
      if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, id, id, id) != 0 ||
          ::syscall(SYS_setresuid, id, id, id) != 0) {
        child_fail(report_fd, errno);
      }
    }
    if (spec.limits) {
      if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_AS, &as) != 0 ||
          ::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_NOFILE, &nofile) != 0) {
        child_fail(report_fd, errno);
      }
    }
    // The application ignores SIGPIPE and may block signals; the program starts with defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGCHLD, SIGHUP})
      ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors the application opened without close-on-exec stay out of the program.
    ::syscall(SYS_close_range, first_closed, ~0u, kCloseRangeCloexec);
    ::execve(spec.program.c_str(), argv.data(), envp.data());
    child_fail(report_fd, errno);
  }
  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return AppError::launch(std::string(std::strerror(child_errno)));
  }
  return pid;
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
