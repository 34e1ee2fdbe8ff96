// The launch: bubblewrap started for a target with the runner's limits, its init found and
// given the task limit, and for a spare its starter waited for.
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"
#include "platform/fd_passing.h"
#include "platform/pidfd.h"
#include "platform/pipe.h"
#include "runner/sandbox.h"
#include "runner/sandbox_internal.h"
#include "runner/sandbox_process.h"
#include "runner/socket_maker.h"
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

// A setting written by bound_sockets' child.
struct SettingWrite {
  std::string path, value;
  bool optional;
};

struct SocketBounder {
  int user, net;
  const std::vector<SettingWrite>* writes;
  int error = 0;
};

// Raw system calls only, and every signal stays blocked: it shares its parent's memory. A
// process of its own, not a thread, may join another user namespace.
int socket_bounder(void* arg) {
  auto* c = static_cast<SocketBounder*>(arg);
  if (::syscall(SYS_setns, c->user, CLONE_NEWUSER) != 0 ||
      ::syscall(SYS_setns, c->net, CLONE_NEWNET) != 0) {
    c->error = errno;
    ::syscall(SYS_exit, 0);
  }
  for (const SettingWrite& w : *c->writes) {
    const auto fd =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, w.path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd < 0) {
      if (errno == ENOENT && w.optional) continue;
      c->error = errno;
      break;
    }
    const long n = ::syscall(SYS_write, fd, w.value.data(), w.value.size());
    if (n != static_cast<long>(w.value.size())) c->error = n < 0 ? errno : EIO;
    ::syscall(SYS_close, fd);
    if (c->error != 0) break;
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

// The init's network namespace and the user namespace that owns it (the init's own user
// namespace may be one bubblewrap made inside it already). 0, or the errno.
int open_namespaces(pid_t init, int init_pidfd, UniqueFd* net, UniqueFd* user) {
  const std::string net_path = "/proc/" + std::to_string(init) + "/ns/net";
  net->reset(::open(net_path.c_str(), O_RDONLY | O_CLOEXEC));
  // A process's namespace files go when it ends, before it is reaped: an init that failed its
  // own setup has no such file while its pidfd still answers.
  if (!*net) return errno == ENOENT ? ESRCH : errno;
  user->reset(::ioctl(net->get(), NS_GET_USERNS));
  if (!*user) return errno;
  // Checked after the descriptors are held, as for the init itself.
  return platform::pidfd_check(init_pidfd);
}

// Bounds what the sandbox's sockets may hold (runner/sandbox.h) from a short-lived child that
// joins the sandbox's network namespace `net` and its owner `user`: /proc/sys/net shows the
// settings of its opener's network namespace, and that user namespace lets its owner change
// them. 0, or the errno.
int bound_sockets(int net, int user) {
  std::vector<SettingWrite> writes;
  for (const NetworkSetting& s : sandbox_network_settings()) {
    writes.push_back({std::string("/proc/sys/") + s.path, s.value, s.optional});
  }
  SocketBounder bounder{user, net, &writes};
  // Joining the user namespace changes the child's credentials in the shared memory.
  const pid_t child =
      platform::clone_sharing_memory(socket_bounder, &bounder, std::size_t{64} << 10, true);
  if (child < 0) return errno;
  int st = 0;
  while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
  }
  return bounder.error;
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

  auto in = platform::make_pipe();
  if (!in.ok()) return in.error();
  auto out = platform::make_pipe();
  if (!out.ok()) return out.error();
  auto err = platform::make_pipe();
  if (!err.ok()) return err.error();
  auto info = platform::make_pipe();
  if (!info.ok()) return info.error();
  auto gate = platform::make_pipe();
  if (!gate.ok()) return gate.error();
  auto program = platform::make_pipe();
  if (!program.ok()) return program.error();
  auto rules = platform::make_pipe();
  if (!rules.ok()) return rules.error();
  int hand[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, hand) != 0) {
    return AppError::io(std::string("socket filter: ") + std::strerror(errno));
  }
  UniqueFd listener_r(hand[0]), listener_w(hand[1]);
  // A list of its own only where the sandbox shows fewer CPUs than are online.
  const unsigned shown = shown_cpus();
  std::optional<platform::Pipe> cpus;
  if (static_cast<long>(shown) != ::sysconf(_SC_NPROCESSORS_ONLN)) {
    auto made = platform::make_pipe();
    if (!made.ok()) return made.error();
    cpus = std::move(*made);
  }
  std::optional<platform::Pipe> ready;
  if (source == ProgramSource::kStarted) {
    auto made = platform::make_pipe();
    if (!made.ok()) return made.error();
    ready = std::move(*made);
  }
  // A pipe holds the whole filter (a few KiB), so it is written before bubblewrap starts.
  if (int e = write_all(rules->write.get(), *filter, Clock::now()); e != 0) {
    return AppError::io(std::string("system-call filter: ") + std::strerror(e));
  }
  rules->write.reset();
  if (cpus) {
    if (int e = write_all(cpus->write.get(), online_cpus_text(shown), Clock::now()); e != 0) {
      return AppError::io(std::string("CPU list: ") + std::strerror(e));
    }
    cpus->write.reset();
  }

  platform::ForkSpec spec;
  spec.program = target.sandbox;
  spec.argv = {"bwrap"};
  // Passed as descriptors 3, 4, 5, 6, then the CPU list and, for a starter, its ready pipe.
  spec.pass_fds = {info->write.get(), gate->read.get(), program->read.get(), rules->read.get()};
  const int cpus_fd = cpus ? 7 : -1;
  if (cpus) spec.pass_fds.push_back(cpus->read.get());
  const int ready_fd = 3 + static_cast<int>(spec.pass_fds.size());
  if (ready) spec.pass_fds.push_back(ready->write.get());
  for (auto& a : sandbox_args(sb->run_dir, {3, 4, 5, 6, cpus_fd}, source)) {
    spec.argv.push_back(std::move(a));
  }
  spec.argv.push_back(target.program);
  // Unbuffered, so that what a program printed before it was killed at its time limit is shown.
  if (source == ProgramSource::kSetup) {
    spec.argv.insert(spec.argv.end(), {"-I", "-u", "main.py"});
  } else {
    for (auto& a : starter_args(target.program, 5, ready_fd)) spec.argv.push_back(std::move(a));
  }
  // Every malloc arena beyond the first reserves 64 MiB of address space, which the process's
  // threads share with their stacks: one arena leaves them room for data.
  spec.env = {"PATH=" + std::string(kSandboxPath),
              "LANG=" + target.lang_env,
              "HOME=" + sb->run_dir,
              "USER=" + std::string(kSandboxUserName),
              "LOGNAME=" + std::string(kSandboxUserName),
              "MALLOC_ARENA_MAX=1"};
  spec.cwd = "/";
  spec.run_as = target.run_as;
  spec.new_session_keyring = true;
  spec.limits = platform::ForkSpec::Limits{cpu_seconds, kSandboxAddressSpace, kSandboxFileSize,
                                           kSandboxOpenFiles};
  spec.stdin_fd = in->read.get();
  spec.stdout_fd = out->write.get();
  spec.stderr_fd = err->write.get();
  spec.listener_filter = *socket_filter;
  spec.listener_to = listener_w.get();
  auto started = start_bubblewrap(*sb, spec);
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
  if (cpus) cpus->read.reset();
  if (ready) {
    sb->starter_r = std::move(ready->read);
    ready->write.reset();
  }
  sb->exit_fd = platform::pidfd_open(sb->pid);
  listener_w.reset();
  // The child of fork_exec sent it before it started bubblewrap.
  UniqueFd listener = platform::receive_fd(listener_r.get());
  if (!listener) {
    sb->end();
    return sandbox_failure(target.interpreter, "its socket filter's listener did not come");
  }

  // bubblewrap names the init once the namespaces exist, then sets up the mounts, reads the
  // program and takes the gate's byte before it starts anything: a byte still there after it
  // ended by itself means its setup failed.
  auto init_pid = read_init_pid(info->read.get());
  if (!init_pid) return sb->setup_failed();
  sb->init_fd = platform::pidfd_open(*init_pid);
  // Checked after the descriptor is held: a number that bubblewrap's child no longer owns may
  // already belong to another process.
  if (sb->init_fd && parent_of(*init_pid) != sb->pid) sb->init_fd.reset();
  if (!sb->init_fd) return sb->setup_failed();
  note_init(*sb);
  // The limit is set on the init while it waits for its program, so that the init and
  // everything it starts count against it; the count is kept per user namespace, so it covers
  // this sandbox's tasks alone, the socket maker's among them.
  const rlimit tasks{kSandboxTaskRlimit, kSandboxTaskRlimit};
  if (int e = limit_init(*init_pid, sb->init_fd.get(), RLIMIT_NPROC, tasks, target.run_as);
      e != 0) {
    // An init that is already gone failed its own setup (a mount, say): bubblewrap says why.
    if (e == ESRCH) return sb->setup_failed();
    sb->end();
    return sandbox_failure(target.interpreter,
                           std::string("its task limit could not be set: ") + std::strerror(e));
  }
  UniqueFd net, user;
  int e = open_namespaces(*init_pid, sb->init_fd.get(), &net, &user);
  if (e == 0) e = bound_sockets(net.get(), user.get());
  if (e != 0) {
    if (e == ESRCH) return sb->setup_failed();
    sb->end();
    return sandbox_failure(target.interpreter,
                           std::string("its sockets could not be bounded: ") + std::strerror(e));
  }
  auto maker =
      start_socket_maker(std::move(listener), net.get(), user.get(), target.run_as, target.program);
  if (!maker.ok()) {
    sb->end();
    return sandbox_failure(target.interpreter,
                           "its sockets could not be bounded: " + maker.error().inner());
  }
  sb->maker = std::move(*maker);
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
  ::fcntl(sb.starter_r.get(), F_SETFL, ::fcntl(sb.starter_r.get(), F_GETFL) | O_NONBLOCK);
  return std::move(*made);
}

}  // namespace bml::runner
