#include "runner/python_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "runner/sandbox.h"
#include "runner/syscall_filter.h"
#include "util/thread_entry.h"
#include "util/thread_name.h"
#include "util/utf8.h"

namespace bml::runner {

namespace {

using Clock = std::chrono::steady_clock;

// A few bytes beyond the limit tell "longer than the limit" and finish a character cut there.
constexpr std::size_t kKeepBytes = kOutputLimit + 4;
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// The interpreter's resource limits besides its CPU time and address space (runner/sandbox.h).
constexpr rlim_t kFileSize = rlim_t{16} << 20;
constexpr rlim_t kOpenFiles = 64;

using platform::UniqueFd;

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return AppError::io(std::string("pipe: ") + std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A run directory's name: it exists only inside its sandbox, and a new name for each sandbox
// tells one run from the next.
std::string run_dir_name() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    std::memcpy(bytes, &now, sizeof bytes);
  }
  std::string name = "bml-run-";
  for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
  return name;
}

// Writes all of `bytes` to the non-blocking `fd`, waiting for room until `guard`; the errno of
// a failure, ETIMEDOUT when the reader did not take it in time. SIGPIPE never reaches the
// process.
int write_all(int fd, std::string_view bytes, Clock::time_point guard);

// Interpreters that answered "--version" with status 0, known by their resolved path and the
// identity of the file there: a replaced or changed file is asked again.
struct ProbedFile {
  std::string path;
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime, ctime;
  bool same(const std::string& p, const struct stat& st) const {
    return p == path && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
           st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
  }
};
std::mutex probed_mutex;
std::vector<ProbedFile> probed;

bool answers_version(const std::string& name, const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return false;
  {
    std::lock_guard lock(probed_mutex);
    for (const auto& p : probed) {
      if (p.same(program, st)) return true;
    }
  }
  platform::ForkSpec spec;
  spec.program = program;
  spec.argv = {name, "--version"};
  const char* path = std::getenv("PATH");
  spec.env = {std::string("PATH=") + (path != nullptr ? path : "")};
  if (const char* home = std::getenv("HOME")) spec.env.push_back(std::string("HOME=") + home);
  auto pid = platform::fork_exec(spec);
  if (!pid.ok()) return false;
  platform::wait_ended_unreaped(*pid);
  platform::kill_group(*pid);  // nothing it started outlives the probe
  int status = platform::reap(*pid);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::lock_guard lock(probed_mutex);
  std::erase_if(probed, [&](const ProbedFile& p) { return p.path == program; });
  probed.push_back({program, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim});
  return true;
}

std::optional<std::string> probe(const std::vector<std::string>& candidates,
                                 std::string_view search_path, std::string* program,
                                 std::string* elsewhere) {
  for (const auto& name : candidates) {
    // Only an interpreter the sandbox can see is of use; one elsewhere is only reported.
    auto found = platform::find_on_path(name, search_path, visible_in_sandbox, elsewhere);
    if (found && answers_version(name, *found)) {
      *program = *found;
      return name;
    }
  }
  return std::nullopt;
}

// One output stream: keeps the first kKeepBytes, counts and drops the rest.
struct Sink {
  UniqueFd fd;
  std::string kept;
  std::uint64_t total = 0;
  bool open() const { return static_cast<bool>(fd); }
  // Reads what is there, at most 1 MiB so a fast writer cannot hold the loop past the time
  // limit; closes at end of input or on error.
  void drain() {
    char buf[65536];
    for (int reads = 0; reads < 16; ++reads) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        if (kept.size() < kKeepBytes) {
          kept.append(buf,
                      std::min<std::size_t>(static_cast<std::size_t>(n), kKeepBytes - kept.size()));
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // end of input, or a read error: keep what was read
      return;
    }
  }
};

// Text of a stream: empty when not valid UTF-8, cut to the limit.
std::string stream_text(Sink& sink) {
  std::string bytes = std::move(sink.kept);
  if (sink.total > bytes.size() && !bytes.empty()) {
    // Dropped bytes follow: a character split at the keep boundary is not an error.
    std::size_t lead = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
      auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if ((c & 0xC0) != 0x80) {
        lead = bytes.size() - back;
        break;
      }
    }
    if (lead < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[lead]);
      std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (bytes.size() - lead < need) bytes.resize(lead);
    }
  }
  if (!is_valid_utf8(bytes)) return {};
  return truncate_output(std::move(bytes));
}

// Writes to the program's stdin without SIGPIPE reaching the process (tests and tools do not
// ignore it the way the application does).
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t len) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, len);
  const int saved = errno;
  if (n < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

int write_all(int fd, std::string_view bytes, Clock::time_point guard) {
  while (!bytes.empty()) {
    ssize_t n = write_no_sigpipe(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(guard - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
  }
  return 0;
}

int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void pidfd_kill(int pidfd) {
  ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// The sandbox's init as bubblewrap reports it on its info descriptor: a JSON record whose first
// member is "child-pid". Nullopt when bubblewrap ends without one (it could not make the
// namespaces). Reads until the record is whole; bubblewrap writes it in one piece.
std::optional<pid_t> read_init_pid(int fd) {
  std::string text;
  char buf[512];
  while (text.find('}') == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t key = text.find("\"child-pid\"");
  if (key == std::string::npos) return std::nullopt;
  const std::size_t digits = text.find_first_of("0123456789", key);
  if (digits == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::strtol(text.c_str() + digits, nullptr, 10));
}

// The parent of `pid` from /proc, or -1.
pid_t parent_of(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  char buf[2048];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* ppid = std::strstr(buf, "\nPPid:");
  return ppid != nullptr ? static_cast<pid_t>(std::strtol(ppid + 6, nullptr, 10)) : -1;
}

// Whether `pid` is stopped (by a signal or a tracer), from /proc; false when it is gone.
bool is_stopped(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The command name is in parentheses and may hold anything; the state follows the last one.
  const char* close = std::strrchr(buf, ')');
  return close != nullptr && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

// Blocks until the process behind `pidfd` has ended. For a PID namespace's init that means
// every process of the namespace has ended too: the kernel kills them and waits for them before
// the init finishes its exit. The guard only keeps a broken kernel from hanging the call.
void wait_ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  const auto guard = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < guard) {
    int r = ::poll(&p, 1, 1000);
    if (r > 0 || (r < 0 && errno != EINTR)) return;
  }
}

// Bytes waiting in a pipe.
int pending_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// What bubblewrap wrote before it gave up: its standard error to the end, trimmed. Called
// once nothing of the sandbox runs any more, so the pipe is at its end.
std::string sandbox_complaint(Sink& err) {
  const auto guard = Clock::now() + std::chrono::seconds(5);
  while (err.open() && Clock::now() < guard) {
    pollfd p{err.fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) err.drain();
  }
  std::string text = err.kept.substr(0, 1000);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (!is_valid_utf8(text)) text.clear();
  return text.empty() ? std::string("bubblewrap ended without saying why") : text;
}

AppError sandbox_failure(const std::string& interpreter, const std::string& why) {
  return AppError::launch("failed to start " + interpreter +
                          ": its sandbox could not be started (" + why +
                          "); generated code is never run outside the sandbox");
}

std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// What a call runs: the interpreter the probe found, the sandbox program that starts it, the
// user it runs as and what its environment takes from this process's. A spare started for
// another target is of no use.
struct Target {
  std::string interpreter;  // the candidate's name: "python3" or "python"
  std::string program;      // its resolved path
  std::string sandbox;
  std::optional<uid_t> run_as;
  std::string lang_env;
  bool operator==(const Target&) const = default;
};

Result<Target> resolve(const RunnerOptions& options) {
  const char* env_path = std::getenv("PATH");
  const std::string search_path =
      options.search_path ? *options.search_path : std::string(env_path != nullptr ? env_path : "");
  Target t;
  std::string elsewhere;
  auto interpreter = probe(options.candidates, search_path, &t.program, &elsewhere);
  if (!interpreter && !elsewhere.empty()) {
    return AppError::not_found(
        "The only Python interpreter found on PATH, " + elsewhere +
        ", lies outside the system directories that the code runner's sandbox shows. Install "
        "the system's Python (the python3 package) to let the app verify generated code before "
        "you type it.");
  }
  if (!interpreter) return AppError::not_found(std::string(kNoInterpreterText));
  t.interpreter = *interpreter;
  t.sandbox =
      options.test_sandbox_program ? *options.test_sandbox_program : std::string(kSandboxProgram);
  if (::access(t.sandbox.c_str(), X_OK) != 0) {
    return sandbox_failure(t.interpreter,
                           t.sandbox + " is missing; install the bubblewrap package");
  }
  if (::geteuid() == 0) t.run_as = kSandboxIdForRoot;
  const char* lang = std::getenv("LANG");
  t.lang_env = lang != nullptr ? lang : "C.UTF-8";
  return t;
}

// CPU seconds for a time limit: its whole seconds and one more.
std::uint64_t cpu_seconds_for(std::uint64_t limit_ms) {
  return (limit_ms + 999) / 1000 + 1;
}

// A spare does not know its call's time limit yet: it gets the largest, lowered when taken.
const std::uint64_t kSpareCpuSeconds = cpu_seconds_for(kMaxTimeoutMs);

// Sets `resource` of the sandbox's init, whose tasks inherit it; the init's pidfd is checked
// afterwards, so that a number reused since cannot have been hit. 0, or the errno.
int limit_init(pid_t init, int init_pidfd, int resource, const rlimit& limit,
               std::optional<uid_t> run_as) {
  if (run_as) {
    if (int e = platform::set_limit_as(init, resource, limit, *run_as); e != 0) return e;
  } else if (::prlimit(init, static_cast<__rlimit_resource>(resource), &limit, nullptr) != 0) {
    return errno;
  }
  if (::syscall(SYS_pidfd_send_signal, init_pidfd, 0, nullptr, 0) != 0) return errno;
  return 0;
}

// A sandbox started for a target and waiting for its program: its namespaces and most of its
// mounts are set up and its task limit is set, but nothing runs in it. Destroying it ends and
// reaps everything it started (through its init, whose end ends the whole PID namespace and
// with it the run directory's tmpfs).
struct Sandbox {
  explicit Sandbox(Target t) : target(std::move(t)), run_dir(run_dir_in_sandbox(run_dir_name())) {}
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    if (pid > 0 && !status) end();
  }

  // Kills the init, then bubblewrap's group, reaps bubblewrap and waits for the init's end.
  void end() {
    if (init_fd) pidfd_kill(init_fd.get());
    platform::kill_group(pid);
    status = platform::reap(pid);
    if (init_fd) wait_ended(init_fd.get());
  }

  // Whether bubblewrap and its init are both still there and neither is stopped: a stopped
  // sandbox would hold its call until the time limit.
  bool usable() const {
    auto ended = platform::has_ended(pid);
    return ended.ok() && !*ended && init_fd &&
           ::syscall(SYS_pidfd_send_signal, init_fd.get(), 0, nullptr, 0) == 0 &&
           !is_stopped(pid) && !is_stopped(init_pid);
  }

  // Ends the sandbox and reports its setup as failed, in bubblewrap's words.
  AppError setup_failed() {
    end();
    return sandbox_failure(target.interpreter, complaint());
  }

  std::string complaint() {
    Sink err;
    err.fd = std::move(err_r);
    return sandbox_complaint(err);
  }

  const Target target;
  const std::string run_dir;  // its path inside the sandbox
  pid_t pid = -1;             // bubblewrap
  pid_t init_pid = -1;
  std::uint64_t cpu_seconds = 0;
  UniqueFd init_fd;  // its init, the parent of the interpreter inside
  UniqueFd exit_fd;  // bubblewrap's pidfd: wakes the run loop the moment it ends
  UniqueFd stdin_w, out_r, err_r;
  UniqueFd program_w;         // main.py, read by bubblewrap into the run directory
  UniqueFd gate_w, gate_r;    // the byte that lets bubblewrap start the interpreter
  std::optional<int> status;  // bubblewrap's, once reaped
};

// Starts bubblewrap for `target` and waits until its init is known and limited. Fails with
// bubblewrap's own reason when its setup fails; nothing of it is left then.
Result<std::unique_ptr<Sandbox>> start_sandbox(const Target& target, std::uint64_t cpu_seconds) {
  auto filter = sandbox_syscall_filter();
  if (!filter.ok()) return sandbox_failure(target.interpreter, filter.error().inner());
  auto sb = std::make_unique<Sandbox>(target);

  auto in = make_pipe();
  if (!in.ok()) return in.error();
  auto out = make_pipe();
  if (!out.ok()) return out.error();
  auto err = make_pipe();
  if (!err.ok()) return err.error();
  auto info = make_pipe();
  if (!info.ok()) return info.error();
  auto gate = make_pipe();
  if (!gate.ok()) return gate.error();
  auto program = make_pipe();
  if (!program.ok()) return program.error();
  auto rules = make_pipe();
  if (!rules.ok()) return rules.error();
  // A pipe holds the whole filter (a few KiB), so it is written before bubblewrap starts.
  if (int e = write_all(rules->write.get(), *filter, Clock::now()); e != 0) {
    return AppError::io(std::string("system-call filter: ") + std::strerror(e));
  }
  rules->write.reset();

  platform::ForkSpec spec;
  spec.program = target.sandbox;
  spec.argv = {"bwrap"};
  for (auto& a : sandbox_args(sb->run_dir, {3, 4, 5, 6})) spec.argv.push_back(std::move(a));
  spec.argv.insert(spec.argv.end(), {target.program, "-I", "main.py"});
  // One malloc arena per thread would reserve 64 MiB of address space each, and the
  // per-process limit is meant for data.
  spec.env = {"PATH=" + std::string(kSandboxPath), "LANG=" + target.lang_env, "HOME=" + sb->run_dir,
              "MALLOC_ARENA_MAX=2"};
  spec.cwd = "/";
  spec.pass_fds = {info->write.get(), gate->read.get(), program->read.get(), rules->read.get()};
  spec.run_as = target.run_as;
  spec.new_session_keyring = true;
  spec.limits =
      platform::ForkSpec::Limits{cpu_seconds, kSandboxAddressSpace, kFileSize, kOpenFiles};
  spec.stdin_fd = in->read.get();
  spec.stdout_fd = out->write.get();
  spec.stderr_fd = err->write.get();
  auto started = platform::fork_exec(spec);
  if (!started.ok()) {
    return AppError::launch("failed to start " + target.interpreter + ": " +
                            started.error().inner());
  }
  sb->pid = *started;
  sb->cpu_seconds = cpu_seconds;
  sb->stdin_w = std::move(in->write);
  sb->out_r = std::move(out->read);
  sb->err_r = std::move(err->read);
  sb->program_w = std::move(program->write);
  sb->gate_w = std::move(gate->write);
  sb->gate_r = std::move(gate->read);
  for (int fd : {sb->stdin_w.get(), sb->out_r.get(), sb->err_r.get(), sb->program_w.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Only bubblewrap holds the child's ends from here: its end is the pipes' end.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  info->write.reset();
  program->read.reset();
  rules->read.reset();
  sb->exit_fd = UniqueFd(pidfd_open(sb->pid));

  // bubblewrap names the init once the namespaces exist, then sets up the mounts, reads the
  // program and takes the gate's byte before it starts anything: a byte still there after it
  // ended by itself means its setup failed.
  auto init_pid = read_init_pid(info->read.get());
  if (!init_pid) return sb->setup_failed();
  sb->init_fd = UniqueFd(pidfd_open(*init_pid));
  // Checked after the descriptor is held: a number that bubblewrap's child no longer owns may
  // already belong to another process.
  if (sb->init_fd && parent_of(*init_pid) != sb->pid) sb->init_fd.reset();
  if (!sb->init_fd) return sb->setup_failed();
  // The limit is set on the init while it waits for its program, so that the init and
  // everything it starts count against it; the count is kept per user namespace, so it covers
  // this sandbox's tasks alone.
  const rlimit tasks{kSandboxTaskLimit, kSandboxTaskLimit};
  if (int e = limit_init(*init_pid, sb->init_fd.get(), RLIMIT_NPROC, tasks, target.run_as);
      e != 0) {
    // An init that is already gone failed its own setup (a mount, say): bubblewrap says why.
    if (e == ESRCH) return sb->setup_failed();
    sb->end();
    return sandbox_failure(target.interpreter,
                           std::string("its task limit could not be set: ") + std::strerror(e));
  }
  sb->init_pid = *init_pid;
  return sb;
}

// How long a sandbox may take to read its program. It reads while it sets up, so this only
// keeps a sandbox that stopped reading from holding the call.
constexpr auto kProgramGuard = std::chrono::seconds(10);

// Gives a waiting sandbox its CPU limit and its program and lets bubblewrap start it.
Status release(Sandbox& sb, const PythonRunRequest& request) {
  const std::uint64_t cpu = cpu_seconds_for(effective_timeout_ms(request.timeout_ms));
  if (cpu < sb.cpu_seconds) {
    const rlimit limit{cpu, cpu + 1};
    if (int e = limit_init(sb.init_pid, sb.init_fd.get(), RLIMIT_CPU, limit, sb.target.run_as);
        e != 0) {
      if (e == ESRCH) return sb.setup_failed();
      sb.end();
      return sandbox_failure(sb.target.interpreter,
                             std::string("its CPU limit could not be set: ") + std::strerror(e));
    }
  }
  const int e = write_all(sb.program_w.get(), request.code, Clock::now() + kProgramGuard);
  sb.program_w.reset();
  if (e == EPIPE) return sb.setup_failed();
  if (e != 0) {
    sb.end();
    return sandbox_failure(sb.target.interpreter,
                           std::string("it did not take the program: ") + std::strerror(e));
  }
  const char go = 1;
  if (::write(sb.gate_w.get(), &go, 1) != 1) return sb.setup_failed();
  return ok_status();
}

// The run directory's tmpfs, once bubblewrap has set it up and taken the gate's byte; closed
// when the sandbox was not that far.
UniqueFd open_run_dir(const Sandbox& sb) {
  const std::string path = "/proc/" + std::to_string(sb.init_pid) + "/root" + sb.run_dir;
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Checked after the descriptor is held, as for the init itself.
  if (fd && ::syscall(SYS_pidfd_send_signal, sb.init_fd.get(), 0, nullptr, 0) != 0) fd.reset();
  return fd;
}

// Whether the tmpfs behind `fd` has no room left.
bool run_dir_full(int fd) {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0 || st.f_blocks == 0) return false;
  return st.f_bavail == 0;
}

// The lines a result's error output ends with when the program met a bound of the whole call,
// so that what the page shows says why the program failed.
std::string bound_notes(const std::string& err_text, bool dir_full) {
  std::string notes;
  auto mib = [](std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; };
  if (dir_full) {
    notes += "[code runner] The run directory was full: a run's files may hold " +
             mib(kRunDirSize) + " in all.\n";
  }
  if (err_text.rfind("MemoryError", 0) == 0 ||
      err_text.find("\nMemoryError") != std::string::npos) {
    notes += "[code runner] The program ran out of memory: each process of a run may use " +
             mib(kSandboxAddressSpace) + ", and a run at most " +
             std::to_string(kSandboxTaskLimit) + " processes and threads (" +
             std::to_string(kSandboxMemoryTotal >> 30) + " GiB in all).\n";
  }
  return notes;
}

// Runs the released sandbox's program to its end or its time limit, counted from `start`,
// feeding its stdin and draining both outputs; ends the sandbox. `never_started`, when given,
// is set when bubblewrap ended before it took the gate's byte.
Result<PythonRunResult> drive(Sandbox& sb, const PythonRunRequest& request, Clock::time_point start,
                              bool* never_started = nullptr) {
  const auto deadline = start + std::chrono::milliseconds(effective_timeout_ms(request.timeout_ms));
  UniqueFd stdin_fd = std::move(sb.stdin_w);
  Sink sinks[2];
  sinks[0].fd = std::move(sb.out_r);
  sinks[1].fd = std::move(sb.err_r);
  const std::string input = request.stdin_text.value_or("");
  std::size_t written = 0;
  if (input.empty()) stdin_fd.reset();

  UniqueFd run_dir;
  bool timed_out = false;
  while (true) {
    if (!run_dir && pending_bytes(sb.gate_r.get()) == 0) run_dir = open_run_dir(sb);
    // Ended first, then the time limit: a limit of 0 spares a program that already ended.
    auto ended = platform::has_ended(sb.pid);
    if (!ended.ok()) {
      sb.end();
      return AppError::io("waiting for interpreter: " + ended.error().inner());
    }
    if (*ended) {
      // Whatever the interpreter started dies with the sandbox, so the pipes reach their end.
      sb.end();
      break;
    }
    if (Clock::now() >= deadline) {
      sb.end();
      timed_out = true;
      break;
    }
    pollfd fds[4];
    int n = 0;
    int slot_in = -1, slot_out[2] = {-1, -1};
    if (stdin_fd) {
      slot_in = n;
      fds[n++] = {stdin_fd.get(), POLLOUT, 0};
    }
    for (int i = 0; i < 2; ++i) {
      if (sinks[i].open()) {
        slot_out[i] = n;
        fds[n++] = {sinks[i].fd.get(), POLLIN, 0};
      }
    }
    if (sb.exit_fd) fds[n++] = {sb.exit_fd.get(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait_ms =
        static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, kPollPeriod.count()));
    if (::poll(fds, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) {
      const std::string why = std::strerror(errno);
      sb.end();
      return AppError::io("waiting for interpreter: " + why);
    }
    if (slot_in >= 0 && (fds[slot_in].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t w = write_no_sigpipe(stdin_fd.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        stdin_fd.reset();  // a program that has stopped reading loses the rest
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (slot_out[i] >= 0 && fds[slot_out[i]].revents != 0) sinks[i].drain();
    }
  }
  // bubblewrap ended by itself before it took the gate's byte: its setup failed and the
  // interpreter never started.
  if (!timed_out && pending_bytes(sb.gate_r.get()) > 0) {
    if (never_started != nullptr) *never_started = true;
    return sandbox_failure(sb.target.interpreter, sandbox_complaint(sinks[1]));
  }
  // A process that left the group cannot hold the call past the deadline.
  stdin_fd.reset();
  // Past the deadline only one pass reads what the pipes already hold.
  for (bool last = false; !last && (sinks[0].open() || sinks[1].open());) {
    last = Clock::now() >= deadline;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fds[2];
    int n = 0;
    Sink* which[2];
    for (auto& s : sinks) {
      if (s.open()) {
        which[n] = &s;
        fds[n++] = {s.fd.get(), POLLIN, 0};
      }
    }
    const int wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents != 0) which[i]->drain();
    }
  }

  PythonRunResult result;
  result.stdout_text = stream_text(sinks[0]);
  result.stderr_text = stream_text(sinks[1]);
  if (std::string notes = bound_notes(result.stderr_text, run_dir && run_dir_full(run_dir.get()));
      !notes.empty()) {
    if (!result.stderr_text.empty() && result.stderr_text.back() != '\n') {
      result.stderr_text += '\n';
    }
    result.stderr_text += notes;
  }
  if (!timed_out && *sb.status >= 0 && WIFEXITED(*sb.status)) {
    const int code = WEXITSTATUS(*sb.status);
    if (code <= 128 || code > 128 + SIGRTMAX) result.exit_code = code;
  }
  result.timed_out = timed_out;
  result.interpreter = sb.target.interpreter;
  result.duration_ms = whole_ms(Clock::now() - start);
  return result;
}

// One call in a sandbox started for it.
Result<PythonRunResult> run_cold(const Target& target, const PythonRunRequest& request,
                                 Clock::time_point start) {
  const std::uint64_t cpu = cpu_seconds_for(effective_timeout_ms(request.timeout_ms));
  auto sb = start_sandbox(target, cpu);
  if (!sb.ok()) return sb.error();
  if (auto st = release(**sb, request); !st.ok()) return st.error();
  return drive(**sb, request, start);
}

}  // namespace

std::uint64_t effective_timeout_ms(std::optional<std::uint64_t> requested) {
  return requested ? std::min(*requested, kMaxTimeoutMs) : kDefaultTimeoutMs;
}

std::string truncate_output(std::string text) {
  if (text.size() <= kOutputLimit) return text;
  std::size_t cut = kOutputLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(kTruncationMarker);
  return text;
}

Result<PythonRunResult> run_python(const PythonRunRequest& request, const RunnerOptions& options) {
  auto target = resolve(options);
  if (!target.ok()) return target.error();
  return run_cold(*target, request, Clock::now());
}

struct PythonRunner::Impl {
  explicit Impl(RunnerOptions o) : options(std::move(o)) {}

  // The spare's thread: starts one whenever a finished call asks for it, and ends an idle
  // spare the moment its bubblewrap or its init ends, so that nothing waits unreaped.
  void keep_spares() {
    name_this_thread("bml-code-spare");
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (wanted) {
        start_spare(lock);
        continue;
      }
      // Its own copies: a call may take the spare and close the sandbox's while this waits.
      const Sandbox* watched = spare.get();
      UniqueFd exit_fd(watched != nullptr && watched->exit_fd ? ::dup(watched->exit_fd.get()) : -1);
      UniqueFd init_fd(watched != nullptr && watched->init_fd ? ::dup(watched->init_fd.get()) : -1);
      lock.unlock();
      pollfd fds[3] = {
          {wake_fd.get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}, {init_fd.get(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
        // Cannot wait: no more spares, every call starts its own sandbox.
        lock.lock();
        stopping = true;
        break;
      }
      std::uint64_t count;
      while (::read(wake_fd.get(), &count, sizeof count) > 0) {
      }
      const bool ended = fds[1].revents != 0 || fds[2].revents != 0;
      lock.lock();
      // Calls only take the spare; only this thread puts one there, so the same address is the
      // same sandbox.
      if (ended && watched != nullptr && spare.get() == watched) {
        std::unique_ptr<Sandbox> dead = std::move(spare);
        lock.unlock();
        dead.reset();
        lock.lock();
        changed.notify_all();
      }
    }
    std::unique_ptr<Sandbox> last = std::move(spare);
    changed.notify_all();
    lock.unlock();
  }

  void start_spare(std::unique_lock<std::mutex>& lock) {
    Target target = std::move(*wanted);
    wanted.reset();
    if (spare && spare->target == target) {
      changed.notify_all();
      return;
    }
    std::unique_ptr<Sandbox> stale = std::move(spare);
    starting = true;
    lock.unlock();
    stale.reset();
    std::unique_ptr<Sandbox> fresh;
    if (auto escaped = catch_escaped([&] {
          auto made = start_sandbox(target, kSpareCpuSeconds);
          if (made.ok()) fresh = std::move(*made);
        })) {
      log_escaped_exception("code runner", *escaped);
    }
    lock.lock();
    starting = false;
    // A spare that cannot start is not retried here: the next call starts its own and
    // reports why.
    if (!stopping) std::swap(spare, fresh);
    changed.notify_all();
    if (fresh) {
      lock.unlock();
      fresh.reset();
      lock.lock();
    }
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd.get(), &one, sizeof one);
  }

  const RunnerOptions options;
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<Sandbox> spare;
  std::optional<Target> wanted;  // a finished call asks for a spare for its target
  bool starting = false;
  bool stopping = false;
  UniqueFd wake_fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};  // wakes the spare's thread
  std::thread keeper;                                          // started last, ended first
};

PythonRunner::PythonRunner(RunnerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  if (!impl_->wake_fd) {
    impl_->stopping = true;  // no spares: every call starts its own sandbox
    return;
  }
  try {
    impl_->keeper = std::thread([impl = impl_.get()] { impl->keep_spares(); });
  } catch (const std::system_error&) {
    impl_->stopping = true;  // no spares: every call starts its own sandbox
  }
}

PythonRunner::~PythonRunner() {
  shut_down();
}

void PythonRunner::shut_down() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->wake();
  if (impl_->keeper.joinable()) impl_->keeper.join();
}

bool PythonRunner::await_spare(std::chrono::milliseconds guard) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, guard,
                          [&] { return impl_->stopping || (!impl_->starting && !impl_->wanted); });
  return impl_->spare != nullptr;
}

Result<PythonRunResult> PythonRunner::run(const PythonRunRequest& request) {
  auto target = resolve(impl_->options);
  if (!target.ok()) return target.error();
  const auto start = Clock::now();
  std::unique_ptr<Sandbox> spare;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->spare && impl_->spare->target == *target) spare = std::move(impl_->spare);
  }
  // A spare that no longer answers, was stopped, cannot take the program or ends before it starts
  // it gives way to a sandbox of the call's own: what the spare could not do is not the call's
  // failure.
  bool gone = true;
  std::optional<Result<PythonRunResult>> result;
  if (spare && spare->usable() && release(*spare, request).ok()) {
    gone = false;
    result = drive(*spare, request, start, &gone);
  }
  spare.reset();
  if (gone) result = run_cold(*target, request, start);
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) impl_->wanted = std::move(*target);
  }
  impl_->changed.notify_all();
  impl_->wake();
  return std::move(*result);
}

Json to_json(const PythonRunResult& r) {
  Json j;
  j["stdout"] = r.stdout_text;
  j["stderr"] = r.stderr_text;
  j["exitCode"] = r.exit_code ? Json(*r.exit_code) : Json(nullptr);
  j["timedOut"] = r.timed_out;
  j["durationMs"] = r.duration_ms;
  j["interpreter"] = r.interpreter;
  return j;
}

}  // namespace bml::runner
