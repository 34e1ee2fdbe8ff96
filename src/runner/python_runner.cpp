#include "runner/python_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "runner/sandbox.h"
#include "util/thread_entry.h"
#include "util/thread_name.h"
#include "util/utf8.h"

namespace bml::runner {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A few bytes beyond the limit tell "longer than the limit" and finish a character cut there.
constexpr std::size_t kKeepBytes = kOutputLimit + 4;
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// The interpreter's resource limits besides its CPU time.
constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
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

// The private working directory: 0700 from mkdtemp, removed with everything in it.
class TempDir {
 public:
  static Result<TempDir> create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "bml-run-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return AppError::io(std::string("temporary directory: ") + std::strerror(errno));
    }
    return TempDir(fs::path(tmpl));
  }
  TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The program may have taken the write bit off its own folders; give it back first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        ::chmod(it->path().c_str(), 0700);
      }
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// `owner`, when set, becomes the file's user and group.
Status write_file_private(const fs::path& path, std::string_view bytes,
                          std::optional<uid_t> owner) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return AppError::io(std::string("write program: ") + std::strerror(errno));
  if (owner && ::fchown(fd.get(), *owner, static_cast<gid_t>(*owner)) != 0) {
    return AppError::io(std::string("write program: ") + std::strerror(errno));
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io(std::string("write program: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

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
  std::string path_env, lang_env;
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
  t.path_env = env_path != nullptr ? env_path : "/usr/local/bin:/usr/bin:/bin";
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

// A sandbox started for a target and waiting at its gate: its namespaces and mounts are set up
// and its task limit is set, but nothing runs in it. Destroying it ends and reaps everything it
// started (through its init, whose end ends the whole PID namespace), then removes its
// directory.
struct Sandbox {
  Sandbox(Target t, TempDir d) : target(std::move(t)), dir(std::move(d)) {}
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

  // Whether bubblewrap and its init are both still there.
  bool alive() const {
    auto ended = platform::has_ended(pid);
    return ended.ok() && !*ended && init_fd &&
           ::syscall(SYS_pidfd_send_signal, init_fd.get(), 0, nullptr, 0) == 0;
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
  TempDir dir;     // destroyed after the descriptors, once the processes have ended
  pid_t pid = -1;  // bubblewrap
  pid_t init_pid = -1;
  std::uint64_t cpu_seconds = 0;
  UniqueFd init_fd;  // its init, the parent of the interpreter inside
  UniqueFd exit_fd;  // bubblewrap's pidfd: wakes the run loop the moment it ends
  UniqueFd stdin_w, out_r, err_r;
  UniqueFd gate_w, gate_r;    // the byte that lets bubblewrap start the interpreter
  std::optional<int> status;  // bubblewrap's, once reaped
};

// Starts bubblewrap for `target` and waits until its init is known and limited. Fails with
// bubblewrap's own reason when its setup fails; nothing of it is left then.
Result<std::unique_ptr<Sandbox>> start_sandbox(const Target& target, std::uint64_t cpu_seconds) {
  auto dir = TempDir::create();
  if (!dir.ok()) return dir.error();
  if (target.run_as &&
      ::chown(dir->path().c_str(), *target.run_as, static_cast<gid_t>(*target.run_as)) != 0) {
    return AppError::io(std::string("temporary directory: ") + std::strerror(errno));
  }
  auto sb = std::make_unique<Sandbox>(target, std::move(*dir));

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

  const fs::path& run_dir = sb->dir.path();
  platform::ForkSpec spec;
  spec.program = target.sandbox;
  spec.argv = {"bwrap"};
  for (auto& a : sandbox_args(run_dir, 3, 4)) spec.argv.push_back(std::move(a));
  spec.argv.insert(spec.argv.end(), {target.program, "-I", "main.py"});
  spec.env = {"PATH=" + target.path_env, "LANG=" + target.lang_env, "HOME=" + run_dir.string()};
  spec.cwd = "/";
  spec.pass_fd3 = info->write.get();
  spec.pass_fd4 = gate->read.get();
  spec.run_as = target.run_as;
  spec.limits = platform::ForkSpec::Limits{cpu_seconds, kAddressSpace, kFileSize, kOpenFiles};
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
  sb->gate_w = std::move(gate->write);
  sb->gate_r = std::move(gate->read);
  for (int fd : {sb->stdin_w.get(), sb->out_r.get(), sb->err_r.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Only bubblewrap holds the child's ends from here: its end is the pipes' end.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  info->write.reset();
  sb->exit_fd = UniqueFd(pidfd_open(sb->pid));

  // bubblewrap names the init once the namespaces exist, then sets up the mounts and takes
  // the gate's byte before it starts anything: a byte still there after it ended by itself
  // means its setup failed.
  auto init_pid = read_init_pid(info->read.get());
  if (!init_pid) return sb->setup_failed();
  sb->init_fd = UniqueFd(pidfd_open(*init_pid));
  // Checked after the descriptor is held: a number that bubblewrap's child no longer owns may
  // already belong to another process.
  if (sb->init_fd && parent_of(*init_pid) != sb->pid) sb->init_fd.reset();
  if (!sb->init_fd) return sb->setup_failed();
  // The limit is set on the init while it waits at the gate, so that the init and everything
  // it starts count against it; the count is kept per user namespace, so it covers this
  // sandbox's tasks alone.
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

// Gives a waiting sandbox its program and its CPU limit and lets bubblewrap start it.
Status release(Sandbox& sb, const PythonRunRequest& request) {
  if (auto st = write_file_private(sb.dir.path() / "main.py", request.code, sb.target.run_as);
      !st.ok()) {
    return st.error();
  }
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
  const char go = 1;
  if (::write(sb.gate_w.get(), &go, 1) != 1) return sb.setup_failed();
  return ok_status();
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

  bool timed_out = false;
  while (true) {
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

  // The spare's thread: starts one whenever a finished call asks for it.
  void keep_spares() {
    name_this_thread("bml-code-spare");
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || wanted; });
      if (stopping) break;
      Target target = std::move(*wanted);
      wanted.reset();
      if (spare && spare->target == target) continue;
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
    std::unique_ptr<Sandbox> last = std::move(spare);
    lock.unlock();
  }

  const RunnerOptions options;
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<Sandbox> spare;
  std::optional<Target> wanted;  // a finished call asks for a spare for its target
  bool starting = false;
  bool stopping = false;
  std::thread keeper;  // started last, ended first
};

PythonRunner::PythonRunner(RunnerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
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
  // A spare that no longer answers, cannot take the program or ends before it starts it gives
  // way to a sandbox of the call's own: what the spare could not do is not the call's failure.
  bool gone = true;
  std::optional<Result<PythonRunResult>> result;
  if (spare && spare->alive() && release(*spare, request).ok()) {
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
