// Driving a released sandbox's call (drive()): its stdin fed and both outputs drained while it
// runs, its end awaited, or its time limit with the interrupt that gives the program a grace
// there; what the pipes still hold read once it has ended; and its result read off, with what
// tells how the call ended for the notes (runner/bound_notes.h): its tmpfs, how the program
// ended, the out-of-memory kills meanwhile, its socket maker. Also the output streams' sinks,
// the writes to a non-blocking pipe, and a call in a sandbox of its own (run_cold()).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/child_process.h"
#include "platform/pidfd.h"
#include "runner/bound_notes.h"
#include "runner/interpreter.h"
#include "runner/sandbox_internal.h"
#include "util/utf8.h"

namespace bml::runner {

namespace {

using platform::UniqueFd;

// A few bytes beyond the limit tell "longer than the limit" and finish a character cut there.
constexpr std::size_t kKeepBytes = kOutputLimit + 4;
constexpr auto kPollPeriod = std::chrono::milliseconds(20);

// Text of a stream, cut to the limit; bytes that are not UTF-8 become U+FFFD, and `lossy` says
// whether there were any.
std::string stream_text(Sink& sink, bool* lossy) {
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
  *lossy = !is_valid_utf8(bytes);
  if (*lossy) bytes = utf8_lossy(bytes);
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

// Bytes waiting in a pipe.
int pending_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A tmpfs of the sandbox (its run directory, its /dev/shm), once bubblewrap has set it up and
// taken the gate's byte; closed when the sandbox was not that far. Held, it stays readable
// after the sandbox has ended.
UniqueFd open_sandbox_dir(const Sandbox& sb, const std::string& dir) {
  const std::string path = "/proc/" + std::to_string(sb.init_pid) + "/root" + dir;
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Checked after the descriptor is held, as for the init itself.
  if (fd && platform::pidfd_check(sb.init_fd.get()) != 0) fd.reset();
  return fd;
}

// Interrupts the program at its time limit as Ctrl-C would, so that the interpreter writes out
// what it holds on its way out: SIGINT to the process the init started (a spare's starter, which
// became the interpreter, or for a sandbox of its own the one looked up now). False when there
// is none to interrupt: it never started, or it has ended.
bool interrupt_program(Sandbox& sb) {
  if (!sb.starter_fd && find_starter(sb, "/proc") != StarterLookup::kFound) return false;
  return platform::pidfd_signal(sb.starter_fd.get(), SIGINT) == 0;
}

// Whether the tmpfs behind `fd` has no room left.
bool dir_full(const UniqueFd& fd) {
  struct statvfs st {};
  if (!fd || ::fstatvfs(fd.get(), &st) != 0 || st.f_blocks == 0) return false;
  return st.f_bavail == 0;
}

// Whether the tmpfs behind `fd` holds as many inodes as it may.
bool inodes_full(const UniqueFd& fd) {
  struct statvfs st {};
  if (!fd || ::fstatvfs(fd.get(), &st) != 0 || st.f_files == 0) return false;
  return st.f_ffree == 0;
}

// The count on the line "oom_kill N" of `path`, or -1 where there is none.
long long oom_kill_count(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  std::string text = "\n";
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  const std::size_t at = text.find("\noom_kill ");
  return at == std::string::npos ? -1 : std::strtoll(text.c_str() + at + 10, nullptr, 10);
}

// Where the out-of-memory kills are counted: in this process's memory cgroup, which its
// sandboxes' processes share (cgroup v1's memory.oom_control, v2's memory.events.local, each
// without the kills of the cgroups below it); else, where it has no such count of its own (v2's
// root cgroup, no memory controller), on the whole machine (/proc/vmstat). The kernel counts
// every kind of kill there, also for a memory limit. Looked up once: the application stays in
// its cgroup.
struct OomKillSource {
  std::string path;
  bool machine = true;
};

OomKillSource find_oom_kill_source() {
  UniqueFd fd(::open("/proc/thread-self/cgroup", O_RDONLY | O_CLOEXEC));
  std::string lines;
  char buf[4096];
  for (ssize_t n; fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
    lines.append(buf, static_cast<std::size_t>(n));
  // Lines of "hierarchy:controllers:path"; v2's has no controllers. A v1 memory hierarchy
  // takes the controller away from v2's.
  std::string v1, v2;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const std::size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
    if (controllers == ",,") v2 = line.substr(b + 1);
    if (controllers.find(",memory,") != std::string::npos) v1 = line.substr(b + 1);
  }
  std::string own;
  if (!v1.empty()) {
    own = "/sys/fs/cgroup/memory" + v1 + "/memory.oom_control";
  } else if (!v2.empty()) {
    own = "/sys/fs/cgroup" + v2 + "/memory.events.local";
  }
  if (!own.empty() && oom_kill_count(own) >= 0) return {own, false};
  return {"/proc/vmstat", true};
}

// Out-of-memory kills so far where `source` counts them, or -1 where unknown.
struct OomKills {
  long long count = -1;
  bool machine = true;
};

OomKills oom_kills() {
  static const OomKillSource source = find_oom_kill_source();
  return {oom_kill_count(source.path), source.machine};
}

// Whether `pid` has begun to exit (the kernel's PF_EXITING among the flags of its stat line).
bool is_exiting(pid_t pid) {
  // After the command name: state, ppid, pgrp, session, tty, tpgid, flags.
  std::istringstream rest(stat_fields(pid));
  std::string field;
  for (int i = 0; i < 6 && rest >> field; ++i) {
  }
  unsigned long flags = 0;
  if (!(rest >> flags)) return false;
  constexpr unsigned long kPfExiting = 0x4;
  return (flags & kPfExiting) != 0;
}

// Whether the sandbox's socket maker has ended by a signal, leaving it unreaped: it ends by
// itself, with a status, only once nothing in the sandbox can call it, and the runner kills it
// only once the run has ended.
// A maker killed a moment ago may still be on its way out: its listener is already closed (its
// callers' calls fail) while it is not yet waitable. One that is exiting is waited for, which
// takes no longer than its exit.
bool maker_killed(const Sandbox& sb) {
  if (sb.maker.pid <= 0) return false;
  const id_t pid = static_cast<id_t>(sb.maker.pid);
  siginfo_t info{};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  if (info.si_pid == 0 && is_exiting(sb.maker.pid)) {
    while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
  return info.si_pid != 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
}

// A call while its program runs: what is left of its stdin, both outputs, the sandbox's two
// tmpfs once bubblewrap has set them up and what was seen of them, and its time limit.
struct Call {
  Call(Sandbox& s, const PythonRunRequest& request, Clock::time_point start)
      : sb(s),
        input(request.stdin_text.value_or("")),
        stdin_fd(std::move(s.stdin_w)),
        deadline(start + std::chrono::milliseconds(effective_timeout_ms(request.timeout_ms))),
        end_at(deadline),
        names_manager(request.code.find("multiprocessing") != std::string::npos &&
                      request.code.find("Manager") != std::string::npos),
        oom_kills_before(oom_kills()) {
    sinks[0].fd = std::move(s.out_r);
    sinks[1].fd = std::move(s.err_r);
    if (input.empty()) stdin_fd.reset();
  }

  Sandbox& sb;
  const std::string input;
  std::size_t written = 0;
  UniqueFd stdin_fd;
  Sink sinks[2];
  UniqueFd run_dir, shm_dir;
  // A worker that fills it dies by SIGBUS while the program may end well, and whatever cleans
  // up after the worker may have emptied it by the end.
  bool shm_seen_full = false, shm_seen_inodes_full = false;
  const Clock::time_point deadline;
  // Until the time limit, the deadline; once the program was interrupted there, the end of its
  // grace. Its output is drained meanwhile as before, within the same bounds.
  Clock::time_point end_at;
  bool timed_out = false;
  bool maker_gone = false;
  const bool names_manager;
  const OomKills oom_kills_before;
};

// Opens the sandbox's tmpfs once bubblewrap has set them up, and notes /dev/shm seen full.
void watch_dirs(Call& c) {
  if (!c.run_dir && pending_bytes(c.sb.gate_r.get()) == 0) {
    c.run_dir = open_sandbox_dir(c.sb, c.sb.run_dir);
    c.shm_dir = open_sandbox_dir(c.sb, "/dev/shm");
  }
  c.shm_seen_full = c.shm_seen_full || dir_full(c.shm_dir);
  c.shm_seen_inodes_full = c.shm_seen_inodes_full || inodes_full(c.shm_dir);
}

// Writes what the program's stdin takes of the rest of its input; a program that has stopped
// reading loses the rest.
void feed_stdin(Call& c) {
  ssize_t w =
      write_no_sigpipe(c.stdin_fd.get(), c.input.data() + c.written, c.input.size() - c.written);
  if (w > 0) c.written += static_cast<std::size_t>(w);
  if ((w < 0 && errno != EAGAIN && errno != EINTR) || c.written == c.input.size()) {
    c.stdin_fd.reset();
  }
}

// Waits at most the polling period for room in stdin, output or the sandbox's end, then feeds
// and drains what is ready. 0, or the errno of a failed wait.
int poll_pipes(Call& c) {
  pollfd fds[4];
  int n = 0;
  int slot_in = -1, slot_out[2] = {-1, -1};
  if (c.stdin_fd) {
    slot_in = n;
    fds[n++] = {c.stdin_fd.get(), POLLOUT, 0};
  }
  for (int i = 0; i < 2; ++i) {
    if (c.sinks[i].open()) {
      slot_out[i] = n;
      fds[n++] = {c.sinks[i].fd.get(), POLLIN, 0};
    }
  }
  if (c.sb.exit_fd) fds[n++] = {c.sb.exit_fd.get(), POLLIN, 0};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.end_at - Clock::now());
  const int wait_ms =
      static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, kPollPeriod.count()));
  if (::poll(fds, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) return errno;
  if (slot_in >= 0 && (fds[slot_in].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) feed_stdin(c);
  for (int i = 0; i < 2; ++i) {
    if (slot_out[i] >= 0 && fds[slot_out[i]].revents != 0) c.sinks[i].drain();
  }
  return 0;
}

// At the time limit: the program is interrupted and given its grace, true; false once there is
// nothing to interrupt or its grace is over.
bool interrupt_at_limit(Call& c) {
  const bool interrupted = !c.timed_out && interrupt_program(c.sb);
  c.timed_out = true;
  if (interrupted) c.end_at = Clock::now() + std::chrono::milliseconds(kInterruptGraceMs);
  return interrupted;
}

// Ends the sandbox, which whatever the interpreter started dies with, so that the pipes reach
// their end; whether its socket maker was killed before is read first.
void end_sandbox(Call& c) {
  c.maker_gone = maker_killed(c.sb);
  c.sb.end();
}

// Feeds and drains the call until its program has ended or was killed at its time limit, and
// ends the sandbox. Ended first, then the time limit: a limit of 0 spares a program that
// already ended.
Status await_end(Call& c) {
  while (true) {
    watch_dirs(c);
    auto ended = platform::has_ended(c.sb.pid);
    if (!ended.ok()) {
      c.sb.end();
      return AppError::io("waiting for interpreter: " + ended.error().inner());
    }
    if (*ended || (Clock::now() >= c.end_at && !interrupt_at_limit(c))) {
      end_sandbox(c);
      return ok_status();
    }
    if (const int e = poll_pipes(c); e != 0) {
      c.sb.end();
      return AppError::io(std::string("waiting for interpreter: ") + std::strerror(e));
    }
  }
}

// Whether the program never started: bubblewrap ended by itself before it took the gate's byte
// (its setup failed), or the starter failed.
bool never_ran(Sandbox& sb) {
  char starter = 0;
  const bool starter_failed =
      sb.starter_r && ::read(sb.starter_r.get(), &starter, 1) == 1 && starter == '!';
  return pending_bytes(sb.gate_r.get()) > 0 || starter_failed;
}

// Reads what the pipes still hold once the sandbox has ended, until both reach their end; past
// the deadline only one pass reads what they already hold.
void drain_rest(Sink (&sinks)[2], Clock::time_point deadline) {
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
}

// What tells how the call ended beside its error output, for the notes: the tmpfs, the signal
// that ended the program (`code`, bubblewrap's exit status, 128 + the signal that killed the
// program), the socket maker.
CallEnd call_end(const Call& c, std::optional<int> code) {
  CallEnd end;
  const int status = *c.sb.status;
  end.run_dir_full = dir_full(c.run_dir);
  end.shm_dir_full = c.shm_seen_full || dir_full(c.shm_dir);
  end.run_dir_inodes_full = inodes_full(c.run_dir);
  end.shm_dir_inodes_full = c.shm_seen_inodes_full || inodes_full(c.shm_dir);
  end.sigbus = code == 128 + SIGBUS;
  // SIGKILL reaches the program from outside the runner, or from itself; the count of
  // out-of-memory kills tells the killer.
  const bool killed =
      code == 128 + SIGKILL || (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  if (killed && !c.timed_out) {
    const OomKills after = oom_kills();
    end.killed_out_of_memory =
        c.oom_kills_before.count >= 0 && after.count > c.oom_kills_before.count;
    end.oom_kill_on_machine = after.machine;
  }
  end.maker_killed = c.maker_gone;
  end.names_manager = c.names_manager;
  return end;
}

// The call's result: both outputs as text, the notes after its error output, its exit code.
PythonRunResult result_of(Call& c, Clock::time_point start) {
  PythonRunResult result;
  bool stdout_not_utf8 = false, stderr_not_utf8 = false;
  result.stdout_text = stream_text(c.sinks[0], &stdout_not_utf8);
  result.stderr_text = stream_text(c.sinks[1], &stderr_not_utf8);
  const int status = *c.sb.status;
  std::optional<int> code;
  if (!c.timed_out && status >= 0 && WIFEXITED(status)) code = WEXITSTATUS(status);
  CallEnd end = call_end(c, code);
  end.stdout_not_utf8 = stdout_not_utf8;
  end.stderr_not_utf8 = stderr_not_utf8;
  if (std::string notes = bound_notes(result.stderr_text, end); !notes.empty()) {
    if (!result.stderr_text.empty() && result.stderr_text.back() != '\n') {
      result.stderr_text += '\n';
    }
    result.stderr_text += notes;
  }
  // bubblewrap ends with 128 + the signal that killed the program.
  if (code && (*code <= 128 || *code > 128 + SIGRTMAX)) result.exit_code = code;
  result.timed_out = c.timed_out;
  result.interpreter = c.sb.target.interpreter;
  result.duration_ms = whole_ms(Clock::now() - start);
  return result;
}

}  // namespace

void Sink::drain() {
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

Result<PythonRunResult> drive(Sandbox& sb, const PythonRunRequest& request, Clock::time_point start,
                              bool* never_started) {
  Call c(sb, request, start);
  if (auto ended = await_end(c); !ended.ok()) return ended.error();
  if (!c.timed_out && never_ran(sb)) {
    if (never_started != nullptr) *never_started = true;
    return sandbox_failure(sb.target.interpreter, sandbox_complaint(c.sinks[1]));
  }
  // A process that left the group cannot hold the call past the deadline.
  c.stdin_fd.reset();
  drain_rest(c.sinks, c.deadline);
  return result_of(c, start);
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
