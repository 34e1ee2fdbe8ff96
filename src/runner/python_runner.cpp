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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "runner/sandbox.h"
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

// Runs `f` when the scope ends, however it ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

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

std::vector<std::string> scrubbed_env(const fs::path& home) {
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  env.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"));
  const char* lang = std::getenv("LANG");
  env.push_back(std::string("LANG=") + (lang != nullptr ? lang : "C.UTF-8"));
  env.push_back("HOME=" + home.string());
  return env;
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

// Sets the task limit on the sandbox's init while it waits at the gate, so that the init and
// everything it starts count against it; the count is kept per user namespace, so it covers
// this sandbox's tasks alone. 0, or the errno.
// `run_as`: the sandbox's user, when it is not this process's.
int limit_tasks(pid_t init, int init_pidfd, std::optional<uid_t> run_as) {
  const rlimit tasks{kSandboxTaskLimit, kSandboxTaskLimit};
  if (run_as) {
    if (int e = platform::set_limit_as(init, RLIMIT_NPROC, tasks, *run_as); e != 0) return e;
  } else if (::prlimit(init, RLIMIT_NPROC, &tasks, nullptr) != 0) {
    return errno;
  }
  // The init has not been reaped since: the number was still its own when the limit was set.
  if (::syscall(SYS_pidfd_send_signal, init_pidfd, 0, nullptr, 0) != 0) return errno;
  return 0;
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
  const char* env_path = std::getenv("PATH");
  const std::string search_path =
      options.search_path ? *options.search_path : std::string(env_path != nullptr ? env_path : "");
  std::string program, elsewhere;
  auto interpreter = probe(options.candidates, search_path, &program, &elsewhere);
  if (!interpreter && !elsewhere.empty()) {
    return AppError::not_found(
        "The only Python interpreter found on PATH, " + elsewhere +
        ", lies outside the system directories that the code runner's sandbox shows. Install "
        "the system's Python (the python3 package) to let the app verify generated code before "
        "you type it.");
  }
  if (!interpreter) return AppError::not_found(std::string(kNoInterpreterText));
  const std::string sandbox =
      options.test_sandbox_program ? *options.test_sandbox_program : std::string(kSandboxProgram);
  if (::access(sandbox.c_str(), X_OK) != 0) {
    return sandbox_failure(*interpreter, sandbox + " is missing; install the bubblewrap package");
  }

  auto dir = TempDir::create();
  if (!dir.ok()) return dir.error();
  std::optional<uid_t> run_as;
  if (::geteuid() == 0) {
    run_as = kSandboxIdForRoot;
    if (::chown(dir->path().c_str(), kSandboxIdForRoot, kSandboxIdForRoot) != 0) {
      return AppError::io(std::string("temporary directory: ") + std::strerror(errno));
    }
  }
  const fs::path script = dir->path() / "main.py";
  if (auto st = write_file_private(script, request.code, run_as); !st.ok()) return st.error();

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

  const std::uint64_t limit_ms = effective_timeout_ms(request.timeout_ms);
  platform::ForkSpec spec;
  spec.program = sandbox;
  spec.argv = {"bwrap"};
  for (auto& a : sandbox_args(dir->path(), 3, 4)) spec.argv.push_back(std::move(a));
  spec.argv.insert(spec.argv.end(), {program, "-I", "main.py"});
  spec.env = scrubbed_env(dir->path());
  spec.cwd = "/";
  spec.pass_fd3 = info->write.get();
  spec.pass_fd4 = gate->read.get();
  spec.run_as = run_as;
  spec.limits =
      platform::ForkSpec::Limits{(limit_ms + 999) / 1000 + 1, kAddressSpace, kFileSize, kOpenFiles};
  spec.stdin_fd = in->read.get();
  spec.stdout_fd = out->write.get();
  spec.stderr_fd = err->write.get();

  const auto start = Clock::now();
  auto started = platform::fork_exec(spec);
  if (!started.ok()) {
    return AppError::launch("failed to start " + *interpreter + ": " + started.error().inner());
  }
  const pid_t pid = *started;
  // The sandbox's init, the parent of the interpreter inside. Killing it ends every process of
  // the PID namespace, including those that left the process group.
  UniqueFd init_fd;
  std::optional<int> status;
  auto end_sandbox = [&] {
    if (init_fd) pidfd_kill(init_fd.get());
    platform::kill_group(pid);
    status = platform::reap(pid);
    if (init_fd) wait_ended(init_fd.get());
  };
  // Every way out of this call, an early error included, ends and reaps what it started.
  ScopeExit ended_on_return([&] {
    if (!status) end_sandbox();
  });
  in->read.reset();
  out->write.reset();
  err->write.reset();
  info->write.reset();
  const auto deadline = start + std::chrono::milliseconds(limit_ms);

  UniqueFd stdin_fd = std::move(in->write);
  Sink sinks[2];
  sinks[0].fd = std::move(out->read);
  sinks[1].fd = std::move(err->read);
  for (int fd : {stdin_fd.get(), sinks[0].fd.get(), sinks[1].fd.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  const std::string input = request.stdin_text.value_or("");
  std::size_t written = 0;
  if (input.empty()) stdin_fd.reset();
  // Wakes the loop the moment the interpreter exits; without it the loop polls every 20 ms.
  UniqueFd exit_fd(pidfd_open(pid));

  auto setup_failed = [&] {
    end_sandbox();
    return sandbox_failure(*interpreter, sandbox_complaint(sinks[1]));
  };

  // bubblewrap names the init once the namespaces exist, then sets up the mounts and takes
  // the gate's byte before it starts anything: a byte still there after it ended by itself
  // means its setup failed.
  auto init_pid = read_init_pid(info->read.get());
  if (!init_pid) return setup_failed();
  init_fd = UniqueFd(pidfd_open(*init_pid));
  // Checked after the descriptor is held: a number that bubblewrap's child no longer owns may
  // already belong to another process.
  if (init_fd && parent_of(*init_pid) != pid) init_fd.reset();
  if (!init_fd) return setup_failed();
  if (int e = limit_tasks(*init_pid, init_fd.get(), run_as); e != 0) {
    // An init that is already gone failed its own setup (a mount, say): bubblewrap says why.
    if (e == ESRCH) return setup_failed();
    end_sandbox();
    return sandbox_failure(*interpreter,
                           std::string("its task limit could not be set: ") + std::strerror(e));
  }
  const char go = 1;
  if (::write(gate->write.get(), &go, 1) != 1) return setup_failed();

  bool timed_out = false;
  while (true) {
    // Ended first, then the time limit: a limit of 0 spares a program that already ended.
    auto ended = platform::has_ended(pid);
    if (!ended.ok()) {
      end_sandbox();
      return AppError::io("waiting for interpreter: " + ended.error().inner());
    }
    if (*ended) {
      // Whatever the interpreter started dies with the sandbox, so the pipes reach their end.
      end_sandbox();
      break;
    }
    if (Clock::now() >= deadline) {
      end_sandbox();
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
    if (exit_fd) fds[n++] = {exit_fd.get(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait_ms =
        static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, kPollPeriod.count()));
    if (::poll(fds, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) {
      const std::string why = std::strerror(errno);
      end_sandbox();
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
  if (!timed_out && pending_bytes(gate->read.get()) > 0) {
    return sandbox_failure(*interpreter, sandbox_complaint(sinks[1]));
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
  if (!timed_out && *status >= 0 && WIFEXITED(*status)) {
    const int code = WEXITSTATUS(*status);
    if (code <= 128 || code > 128 + SIGRTMAX) result.exit_code = code;
  }
  result.timed_out = timed_out;
  result.interpreter = *interpreter;
  result.duration_ms = whole_ms(Clock::now() - start);
  return result;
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
