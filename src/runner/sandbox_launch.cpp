// The launch: the pipes and the bubblewrap start for a target with the runner's limits, the
// hand-over of the child's descriptors, its init found and given the task limit, its sockets
// bounded (runner/sandbox_sockets.cpp), and for a spare its starter waited for. Also the
// sandbox's run directory name and the init's limits.
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/fd_passing.h"
#include "platform/pidfd.h"
#include "platform/pipe.h"
#include "runner/sandbox.h"
#include "runner/sandbox_internal.h"
#include "runner/sandbox_process.h"
#include "runner/starter.h"
#include "runner/syscall_filter.h"

namespace bml::runner {

namespace {

using platform::UniqueFd;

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

// The pipes and the socket a launch makes for bubblewrap, before it hands the child's ends over.
struct LaunchPipes {
  platform::Pipe in, out, err, info, gate, program, rules;
  UniqueFd listener_r, listener_w;      // the socket filter's listener comes on this pair
  std::optional<platform::Pipe> cpus;   // a CPU list of its own
  std::optional<platform::Pipe> ready;  // a starter's ready pipe
};

Result<LaunchPipes> make_launch_pipes(ProgramSource source, unsigned shown) {
  LaunchPipes p;
  for (platform::Pipe* pipe : {&p.in, &p.out, &p.err, &p.info, &p.gate, &p.program, &p.rules}) {
    auto made = platform::make_pipe();
    if (!made.ok()) return made.error();
    *pipe = std::move(*made);
  }
  int hand[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, hand) != 0) {
    return AppError::io(std::string("socket filter: ") + std::strerror(errno));
  }
  p.listener_r.reset(hand[0]);
  p.listener_w.reset(hand[1]);
  // A list of its own only where the sandbox shows fewer CPUs than are online.
  if (static_cast<long>(shown) != ::sysconf(_SC_NPROCESSORS_ONLN)) {
    auto made = platform::make_pipe();
    if (!made.ok()) return made.error();
    p.cpus = std::move(*made);
  }
  if (source == ProgramSource::kStarted) {
    auto made = platform::make_pipe();
    if (!made.ok()) return made.error();
    p.ready = std::move(*made);
  }
  return p;
}

// Writes the system-call filter and the CPU list and closes their write ends. A pipe holds the
// whole filter (a few KiB), so both are written before bubblewrap starts.
Status write_setup(LaunchPipes& p, const std::string& filter, unsigned shown) {
  if (int e = write_all(p.rules.write.get(), filter, Clock::now()); e != 0) {
    return AppError::io(std::string("system-call filter: ") + std::strerror(e));
  }
  p.rules.write.reset();
  if (p.cpus) {
    if (int e = write_all(p.cpus->write.get(), online_cpus_text(shown), Clock::now()); e != 0) {
      return AppError::io(std::string("CPU list: ") + std::strerror(e));
    }
    p.cpus->write.reset();
  }
  return ok_status();
}

// bubblewrap's start for `sb`: its arguments, environment, limits and descriptors.
platform::ForkSpec bubblewrap_spec(const Sandbox& sb, const LaunchPipes& p,
                                   std::uint64_t cpu_seconds, ProgramSource source,
                                   std::string_view socket_filter) {
  const Target& target = sb.target;
  platform::ForkSpec spec;
  spec.program = target.sandbox;
  spec.argv = {"bwrap"};
  // Passed as descriptors 3, 4, 5, 6, then the CPU list and, for a starter, its ready pipe.
  spec.pass_fds = {p.info.write.get(), p.gate.read.get(), p.program.read.get(), p.rules.read.get()};
  const int cpus_fd = p.cpus ? 7 : -1;
  if (p.cpus) spec.pass_fds.push_back(p.cpus->read.get());
  const int ready_fd = 3 + static_cast<int>(spec.pass_fds.size());
  if (p.ready) spec.pass_fds.push_back(p.ready->write.get());
  for (auto& a : sandbox_args(sb.run_dir, {3, 4, 5, 6, cpus_fd}, source)) {
    spec.argv.push_back(std::move(a));
  }
  spec.argv.push_back(target.program);
  // Its output buffered as on the host: what it holds at the time limit is written out when the
  // interrupt ends the program (drive()).
  if (source == ProgramSource::kSetup) {
    spec.argv.insert(spec.argv.end(), {"-I", "main.py"});
  } else {
    for (auto& a : starter_args(target.program, 5, ready_fd)) spec.argv.push_back(std::move(a));
  }
  // Every malloc arena beyond the first reserves 64 MiB of address space, which the process's
  // threads share with their stacks: one arena leaves them room for data.
  spec.env = {"PATH=" + std::string(kSandboxPath),
              "LANG=" + target.lang_env,
              "HOME=" + sb.run_dir,
              "USER=" + std::string(kSandboxUserName),
              "LOGNAME=" + std::string(kSandboxUserName),
              "MALLOC_ARENA_MAX=1"};
  spec.cwd = "/";
  spec.run_as = target.run_as;
  spec.new_session_keyring = true;
  spec.oom_score_adj = kSandboxOomScoreAdj;
  spec.limits = platform::ForkSpec::Limits{cpu_seconds, kSandboxAddressSpace, kSandboxFileSize,
                                           kSandboxOpenFiles};
  spec.stdin_fd = p.in.read.get();
  spec.stdout_fd = p.out.write.get();
  spec.stderr_fd = p.err.write.get();
  spec.listener_filter = socket_filter;
  spec.listener_to = p.listener_w.get();
  return spec;
}

// Keeps the ends the application uses in `sb` (its outputs' non-blocking) and closes the
// child's: from here only bubblewrap holds those, so its end is the pipes' end.
void hand_over(Sandbox& sb, LaunchPipes& p) {
  sb.stdin_w = std::move(p.in.write);
  sb.out_r = std::move(p.out.read);
  sb.err_r = std::move(p.err.read);
  sb.program_w = std::move(p.program.write);
  sb.gate_w = std::move(p.gate.write);
  sb.gate_r = std::move(p.gate.read);
  for (int fd : {sb.stdin_w.get(), sb.out_r.get(), sb.err_r.get(), sb.program_w.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  p.in.read.reset();
  p.out.write.reset();
  p.err.write.reset();
  p.info.write.reset();
  p.program.read.reset();
  p.rules.read.reset();
  if (p.cpus) p.cpus->read.reset();
  if (p.ready) {
    sb.starter_r = std::move(p.ready->read);
    p.ready->write.reset();
  }
  sb.exit_fd = platform::pidfd_open(sb.pid);
  p.listener_w.reset();
}

// Finds the sandbox's init on bubblewrap's info pipe `info`, holds it by its pidfd and sets its
// task limit. The init's pid, or the failure (the sandbox ended).
Result<pid_t> take_init(Sandbox& sb, int info) {
  const Target& target = sb.target;
  // bubblewrap names the init once the namespaces exist, then sets up the mounts, reads the
  // program and takes the gate's byte before it starts anything: a byte still there after it
  // ended by itself means its setup failed.
  auto init_pid = read_init_pid(info);
  if (!init_pid) return sb.setup_failed();
  sb.init_fd = platform::pidfd_open(*init_pid);
  // Checked after the descriptor is held: a number that bubblewrap's child no longer owns may
  // already belong to another process.
  if (sb.init_fd && parent_of(*init_pid) != sb.pid) sb.init_fd.reset();
  if (!sb.init_fd) return sb.setup_failed();
  note_init(sb);
  // The limit is set on the init while it waits for its program, so that the init and
  // everything it starts count against it; the count is kept per user namespace, so it covers
  // this sandbox's tasks alone, the socket maker's among them.
  const rlimit tasks{kSandboxTaskRlimit, kSandboxTaskRlimit};
  if (int e = limit_init(*init_pid, sb.init_fd.get(), RLIMIT_NPROC, tasks, target.run_as); e != 0) {
    // An init that is already gone failed its own setup (a mount, say): bubblewrap says why.
    if (e == ESRCH) return sb.setup_failed();
    sb.end();
    return sandbox_failure(target.interpreter,
                           std::string("its task limit could not be set: ") + std::strerror(e));
  }
  return *init_pid;
}

// Starts bubblewrap for `target` (see start_sandbox): with main.py from its setup, or with the
// starter of a spare as its program.
Result<std::unique_ptr<Sandbox>> launch(const Target& target, std::uint64_t cpu_seconds,
                                        ProgramSource source) {
  auto filter = sandbox_syscall_filter();
  if (!filter.ok()) return sandbox_failure(target.interpreter, filter.error().inner());
  auto socket_filter = sandbox_socket_filter();
  if (!socket_filter.ok()) {
    return sandbox_failure(target.interpreter, socket_filter.error().inner());
  }
  auto sb = std::make_unique<Sandbox>(target);
  const unsigned shown = shown_cpus();
  auto pipes = make_launch_pipes(source, shown);
  if (!pipes.ok()) return pipes.error();
  LaunchPipes& p = *pipes;
  if (auto written = write_setup(p, *filter, shown); !written.ok()) return written.error();

  auto started =
      start_bubblewrap(*sb, bubblewrap_spec(*sb, p, cpu_seconds, source, *socket_filter));
  if (!started.ok()) {
    return AppError::launch("failed to start " + target.interpreter + ": " +
                            started.error().inner());
  }
  sb->pid = *started;
  sb->cpu_seconds = cpu_seconds;
  hand_over(*sb, p);
  // The child of fork_exec sent it before it started bubblewrap.
  UniqueFd listener = platform::receive_fd(p.listener_r.get());
  if (!listener) {
    sb->end();
    return sandbox_failure(target.interpreter, "its socket filter's listener did not come");
  }
  auto init_pid = take_init(*sb, p.info.read.get());
  if (!init_pid.ok()) return init_pid.error();
  if (auto bounded = bound_sandbox_sockets(*sb, *init_pid, std::move(listener)); !bounded.ok()) {
    return bounded.error();
  }
  sb->init_pid = *init_pid;
  return sb;
}

}  // namespace

std::uint64_t cpu_seconds_for(std::uint64_t limit_ms) {
  return (limit_ms + 999) / 1000 + 1;
}

Sandbox::Sandbox(Target t) : target(std::move(t)), run_dir(run_dir_in_sandbox(run_dir_name())) {}

int limit_init(pid_t init, int init_pidfd, int resource, const rlimit& limit,
               std::optional<uid_t> run_as) {
  // A root with CAP_SYS_RESOURCE sets it directly; one without it only as the sandbox's user.
  if (::prlimit(init, static_cast<__rlimit_resource>(resource), &limit, nullptr) != 0) {
    if (errno != EPERM || !run_as) return errno;
    if (int e = platform::set_limit_as(init, resource, limit, *run_as); e != 0) return e;
  }
  return platform::pidfd_check(init_pidfd);
}

int open_init_namespace(pid_t init, int init_pidfd, const char* kind, UniqueFd* ns,
                        UniqueFd* user) {
  const std::string path = "/proc/" + std::to_string(init) + "/ns/" + kind;
  ns->reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A process's namespace files go when it ends, before it is reaped: an init that failed its
  // own setup has no such file while its pidfd still answers.
  if (!*ns) return errno == ENOENT ? ESRCH : errno;
  user->reset(::ioctl(ns->get(), NS_GET_USERNS));
  if (!*user) return errno;
  // Checked after the descriptors are held, as for the init itself.
  return platform::pidfd_check(init_pidfd);
}

Result<std::unique_ptr<Sandbox>> start_sandbox(const Target& target, std::uint64_t cpu_seconds) {
  return launch(target, cpu_seconds, ProgramSource::kSetup);
}

Result<std::unique_ptr<Sandbox>> start_spare_sandbox(const Target& target,
                                                     std::chrono::milliseconds guard, int cancel,
                                                     const std::string& proc_dir,
                                                     StarterLookup* lookup) {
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
  const StarterLookup found = find_starter(sb, proc_dir);
  if (lookup != nullptr) *lookup = found;
  if (found != StarterLookup::kFound) {
    sb.end();
    return sandbox_failure(target.interpreter, "its interpreter could not be found");
  }
  // The starter runs only code of the runner's until it takes its call.
  if (auto bounded = bound_tmpfs_inodes(sb); !bounded.ok()) return bounded.error();
  ::fcntl(sb.starter_r.get(), F_SETFL, ::fcntl(sb.starter_r.get(), F_GETFL) | O_NONBLOCK);
  return std::move(*made);
}

}  // namespace bml::runner
