#include "runner/sandbox_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/child_process.h"
#include "runner/sandbox.h"
#include "runner/syscall_filter.h"
#include "util/utf8.h"

namespace bml::runner {

namespace {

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

std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Sets `resource` of the sandbox's init, whose tasks inherit it; the init's pidfd is checked
// afterwards, so that a number reused since cannot have been hit. 0, or the errno.
int limit_init(pid_t init, int init_pidfd, int resource, const rlimit& limit,
               std::optional<uid_t> run_as) {
  // A root with CAP_SYS_RESOURCE sets it directly; one without it only as the sandbox's user.
  if (::prlimit(init, static_cast<__rlimit_resource>(resource), &limit, nullptr) != 0) {
    if (errno != EPERM || !run_as) return errno;
    if (int e = platform::set_limit_as(init, resource, limit, *run_as); e != 0) return e;
  }
  if (::syscall(SYS_pidfd_send_signal, init_pidfd, 0, nullptr, 0) != 0) return errno;
  return 0;
}

// How long a sandbox may take to read its program. It reads while it sets up, so this only
// keeps a sandbox that stopped reading from holding the call.
constexpr auto kProgramGuard = std::chrono::seconds(10);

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

// The starter, run as `interpreter -I -S -c kStarterCode interpreter PROGRAM READY` with the
// descriptors of the program pipe and its ready pipe: says it is ready, reads
// "<CPU seconds>\n<program>", takes that CPU limit, writes the program to main.py as bubblewrap
// would (mode 0600, as it comes), puts back the signal defaults the interpreter changed at its
// start, and executes the interpreter anew on main.py with the arguments bubblewrap would have
// given it. Nothing of it stays: its descriptors close on exec. '!' on the ready pipe says it
// failed before the program started.
constexpr const char* kStarterCode = R"(import os, resource, signal, sys
program, ready = int(sys.argv[2]), int(sys.argv[3])
def start():
    os.write(ready, b"r")
    data = b""
    while b"\n" not in data:
        chunk = os.read(program, 65536)
        if not chunk:
            raise EOFError
        data += chunk
    head, _, data = data.partition(b"\n")
    cpu = int(head)
    resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu + 1))
    fd = os.open("main.py", os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    while data:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        data = os.read(program, 65536)
    os.close(fd)
    os.close(program)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    os.set_inheritable(ready, False)
    os.execv(sys.argv[1], [sys.argv[1], "-I", "main.py"])
try:
    start()
except BaseException:
    try:
        os.write(ready, b"!")
    except OSError:
        pass
os._exit(1)
)";

// The process the init started, from the kernel's list of its children, once its pidfd is held
// and its parent checked; -1 (no spare then) where the kernel keeps no such list.
pid_t first_child_of(pid_t init, UniqueFd* pidfd) {
  const std::string children =
      "/proc/" + std::to_string(init) + "/task/" + std::to_string(init) + "/children";
  UniqueFd list(::open(children.c_str(), O_RDONLY | O_CLOEXEC));
  char buf[256];
  const ssize_t n = list ? ::read(list.get(), buf, sizeof buf - 1) : -1;
  if (n <= 0) return -1;
  buf[n] = '\0';
  const auto pid = static_cast<pid_t>(std::strtol(buf, nullptr, 10));
  if (pid <= 0) return -1;
  UniqueFd fd(pidfd_open(pid));
  if (!fd || parent_of(pid) != init) return -1;
  *pidfd = std::move(fd);
  return pid;
}

// Waits, at most until `guard`, for one byte on `fd` while the sandbox behind `exit_fd` runs
// and `cancel` is not readable; the byte, or 0 when none came.
char await_byte(int fd, int exit_fd, int cancel, Clock::time_point guard) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(guard - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p[3] = {{fd, POLLIN, 0}, {exit_fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    const int r = ::poll(p, 3, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) return 0;
    if (r <= 0) continue;
    if (p[0].revents != 0) {
      char c = 0;
      return ::read(fd, &c, 1) == 1 ? c : 0;
    }
    if (p[1].revents != 0 || p[2].revents != 0) return 0;
  }
}

// Starts bubblewrap for `target` (see start_sandbox): with main.py from its setup, or with the
// starter of a spare as its program.
Result<std::unique_ptr<Sandbox>> launch(const Target& target, std::uint64_t cpu_seconds,
                                        ProgramSource source) {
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
  std::optional<Pipe> ready;
  if (source == ProgramSource::kStarted) {
    auto made = make_pipe();
    if (!made.ok()) return made.error();
    ready = std::move(*made);
  }
  // A pipe holds the whole filter (a few KiB), so it is written before bubblewrap starts.
  if (int e = write_all(rules->write.get(), *filter, Clock::now()); e != 0) {
    return AppError::io(std::string("system-call filter: ") + std::strerror(e));
  }
  rules->write.reset();

  platform::ForkSpec spec;
  spec.program = target.sandbox;
  spec.argv = {"bwrap"};
  // Passed as descriptors 3, 4, 5, 6 and, for a starter, its ready pipe as 7.
  spec.pass_fds = {info->write.get(), gate->read.get(), program->read.get(), rules->read.get()};
  if (ready) spec.pass_fds.push_back(ready->write.get());
  for (auto& a : sandbox_args(sb->run_dir, {3, 4, 5, 6}, source)) spec.argv.push_back(std::move(a));
  if (source == ProgramSource::kSetup) {
    spec.argv.insert(spec.argv.end(), {target.program, "-I", "main.py"});
  } else {
    spec.argv.insert(spec.argv.end(),
                     {target.program, "-I", "-S", "-c", kStarterCode, target.program, "5", "7"});
  }
  // One malloc arena per thread would reserve 64 MiB of address space each, and the
  // per-process limit is meant for data.
  spec.env = {"PATH=" + std::string(kSandboxPath), "LANG=" + target.lang_env, "HOME=" + sb->run_dir,
              "MALLOC_ARENA_MAX=2"};
  spec.cwd = "/";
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
  if (ready) {
    sb->starter_r = std::move(ready->read);
    ready->write.reset();
  }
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

}  // namespace

std::uint64_t cpu_seconds_for(std::uint64_t limit_ms) {
  return (limit_ms + 999) / 1000 + 1;
}

Sandbox::Sandbox(Target t) : target(std::move(t)), run_dir(run_dir_in_sandbox(run_dir_name())) {}

Sandbox::~Sandbox() {
  if (pid > 0 && !status) end();
}

void Sandbox::end() {
  if (init_fd) pidfd_kill(init_fd.get());
  platform::kill_group(pid);
  status = platform::reap(pid);
  if (init_fd) wait_ended(init_fd.get());
}

bool Sandbox::usable() const {
  auto ended = platform::has_ended(pid);
  auto alive = [](const UniqueFd& fd) {
    return fd && ::syscall(SYS_pidfd_send_signal, fd.get(), 0, nullptr, 0) == 0;
  };
  return ended.ok() && !*ended && alive(init_fd) && !is_stopped(pid) && !is_stopped(init_pid) &&
         (!starter_r || (alive(starter_fd) && !is_stopped(starter_pid)));
}

AppError Sandbox::setup_failed() {
  end();
  Sink err;
  err.fd = std::move(err_r);
  return sandbox_failure(target.interpreter, sandbox_complaint(err));
}

Result<std::unique_ptr<Sandbox>> start_sandbox(const Target& target, std::uint64_t cpu_seconds) {
  return launch(target, cpu_seconds, ProgramSource::kSetup);
}

Result<std::unique_ptr<Sandbox>> start_spare_sandbox(const Target& target,
                                                     std::chrono::milliseconds guard, int cancel) {
  const auto until = Clock::now() + guard;
  auto made = launch(target, kSpareCpuSeconds, ProgramSource::kStarted);
  if (!made.ok()) return made.error();
  Sandbox& sb = **made;
  const char go = 1;
  if (::write(sb.gate_w.get(), &go, 1) != 1) return sb.setup_failed();
  if (await_byte(sb.starter_r.get(), sb.exit_fd.get(), cancel, until) != 'r') {
    if (auto ended = platform::has_ended(sb.pid); !ended.ok() || *ended) return sb.setup_failed();
    sb.end();
    return sandbox_failure(target.interpreter, "its interpreter did not start");
  }
  sb.starter_pid = first_child_of(sb.init_pid, &sb.starter_fd);
  if (sb.starter_pid < 0) {
    sb.end();
    return sandbox_failure(target.interpreter, "its interpreter could not be found");
  }
  ::fcntl(sb.starter_r.get(), F_SETFL, ::fcntl(sb.starter_r.get(), F_GETFL) | O_NONBLOCK);
  return std::move(*made);
}

Status release(Sandbox& sb, const PythonRunRequest& request) {
  const std::uint64_t cpu = cpu_seconds_for(effective_timeout_ms(request.timeout_ms));
  if (sb.starter_r) {
    // The starter takes the limit itself, before the program starts.
    const int e = write_all(sb.program_w.get(), std::to_string(cpu) + "\n" + request.code,
                            Clock::now() + kProgramGuard);
    sb.program_w.reset();
    if (e == 0) return ok_status();
    sb.end();
    return sandbox_failure(sb.target.interpreter,
                           std::string("it did not take the program: ") + std::strerror(e));
  }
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

Result<PythonRunResult> drive(Sandbox& sb, const PythonRunRequest& request, Clock::time_point start,
                              bool* never_started) {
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
  // bubblewrap ended by itself before it took the gate's byte (its setup failed), or the
  // starter failed: the program never started.
  char starter = 0;
  const bool starter_failed =
      sb.starter_r && ::read(sb.starter_r.get(), &starter, 1) == 1 && starter == '!';
  if (!timed_out && (pending_bytes(sb.gate_r.get()) > 0 || starter_failed)) {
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

Result<PythonRunResult> run_cold(const Target& target, const PythonRunRequest& request,
                                 Clock::time_point start) {
  const std::uint64_t cpu = cpu_seconds_for(effective_timeout_ms(request.timeout_ms));
  auto sb = start_sandbox(target, cpu);
  if (!sb.ok()) return sb.error();
  if (auto st = release(**sb, request); !st.ok()) return st.error();
  return drive(**sb, request, start);
}

}  // namespace bml::runner
