#include "runner/socket_maker.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/child_process.h"
#include "platform/pidfd.h"
#include "runner/sandbox.h"

namespace bml::runner {

namespace {

using platform::UniqueFd;

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
// The child's own stack until its exec.
constexpr std::size_t kMakerStack = std::size_t{64} << 10;

// Run as `interpreter -I -S -c kMakerCode` and the numbers of maker_args(), with the listener
// as descriptor 0. Only built-in modules, so that it starts in a few milliseconds. A call whose
// caller went away (or was taken out of it by a signal, to make it again) gets no answer.
constexpr const char* kMakerCode = R"(import _socket, errno, fcntl, os, select, struct, sys
(RECV, SEND, VALID, ADDFD, ANSWER, HALF, NATIVE, I386, X32, SOCKET, PAIR, I386_SOCKET,
 I386_PAIR) = map(int, sys.argv[1:])
NOTIF = struct.Struct("=QIIiIQ6Q")
CLOEXEC = _socket.SOCK_CLOEXEC
def low(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value
def reply(call, error):
    try:
        fcntl.ioctl(0, SEND, struct.pack("=QqiI", call, 0, -error, 0))
    except OSError:
        pass
def install(call, sock, cloexec, answer):
    add = bytearray(struct.pack("=QIIII", call, ANSWER if answer else 0, sock.fileno(), 0,
                                os.O_CLOEXEC if cloexec else 0))
    return fcntl.ioctl(0, ADDFD, add, True)
def bounded(sock):
    sock.setsockopt(_socket.SOL_SOCKET, _socket.SO_SNDBUF, HALF)
    return sock
def make_socket(call, family, kind, proto):
    sock = _socket.socket(family, kind & ~CLOEXEC, proto)
    try:
        install(call, bounded(sock), kind & CLOEXEC, True)
    finally:
        sock.close()
def make_pair(call, pid, family, kind, proto, where):
    # The pair's numbers go back through the caller's memory; its file, opened while the call
    # is known to wait, cannot reach a process that took the number over since.
    mem = os.open("/proc/%d/mem" % pid, os.O_WRONLY | os.O_CLOEXEC)
    try:
        fcntl.ioctl(0, VALID, struct.pack("=Q", call))
        pair = [bounded(s) for s in _socket.socketpair(family, kind & ~CLOEXEC, proto)]
        try:
            # A number put in the caller's table stays there when the call fails after it;
            # only a caller at its descriptor limit or with a bad pointer gets that far.
            numbers = [install(call, s, kind & CLOEXEC, False) for s in pair]
            try:
                written = os.pwrite(mem, struct.pack("=ii", *numbers), where)
            except (OSError, OverflowError):
                written = 0
            reply(call, 0 if written == 8 else errno.EFAULT)
        finally:
            for s in pair:
                s.close()
    finally:
        os.close(mem)
def serve(call, pid, nr, arch, args):
    if arch == I386:
        which = {I386_SOCKET: make_socket, I386_PAIR: make_pair}.get(nr)
    elif arch == NATIVE or not NATIVE:
        which = {SOCKET: make_socket, PAIR: make_pair}.get(nr & ~X32)
    else:
        which = None
    family, kind, proto = low(args[0]), low(args[1]), low(args[2])
    if which is make_socket:
        make_socket(call, family, kind, proto)
    elif which is make_pair:
        make_pair(call, pid, family, kind, proto, args[3])
    else:
        reply(call, errno.ENOSYS)
poller = select.poll()
poller.register(0, select.POLLIN)
while True:
    # Hung up: nothing in the sandbox is left to call.
    if not any(events & select.POLLIN for _, events in poller.poll()):
        os._exit(0)
    notice = bytearray(NOTIF.size)
    try:
        fcntl.ioctl(0, RECV, notice, True)
    except OSError:
        continue
    call, pid, _, nr, arch, _, *args = NOTIF.unpack(notice)
    try:
        serve(call, pid, nr, arch, args)
    except OSError as e:
        if e.errno != errno.ENOENT:
            reply(call, e.errno or errno.EIO)
    except Exception:
        reply(call, errno.EIO)
)";

std::vector<std::string> maker_args(const std::string& interpreter) {
#if defined(__x86_64__)
  // The 32-bit table numbers its direct socket calls apart; x32 marks the 64-bit numbers.
  const unsigned native = AUDIT_ARCH_X86_64, i386 = AUDIT_ARCH_I386, x32 = 0x40000000;
  const int i386_socket = 359, i386_pair = 360;
#else
  // 0: the filter covers the native table alone, whatever its number.
  const unsigned native = 0, i386 = 0, x32 = 0;
  const int i386_socket = -1, i386_pair = -1;
#endif
  std::vector<std::string> a = {interpreter, "-I", "-S", "-c", kMakerCode};
  for (unsigned long n :
       {static_cast<unsigned long>(SECCOMP_IOCTL_NOTIF_RECV),
        static_cast<unsigned long>(SECCOMP_IOCTL_NOTIF_SEND),
        static_cast<unsigned long>(SECCOMP_IOCTL_NOTIF_ID_VALID),
        static_cast<unsigned long>(SECCOMP_IOCTL_NOTIF_ADDFD),
        static_cast<unsigned long>(SECCOMP_ADDFD_FLAG_SEND),
        // The kernel doubles the size it is asked for.
        static_cast<unsigned long>(kSandboxUnixBuffer / 2), static_cast<unsigned long>(native),
        static_cast<unsigned long>(i386), static_cast<unsigned long>(x32)}) {
    a.push_back(std::to_string(n));
  }
  for (long n : {static_cast<long>(__NR_socket), static_cast<long>(__NR_socketpair),
                 static_cast<long>(i386_socket), static_cast<long>(i386_pair)}) {
    a.push_back(std::to_string(n));
  }
  return a;
}

struct MakerStart {
  int listener, net, user, null, status;
  bool take_id;
  long id;
  long parent;  // the application's pid
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* oom_score_adj;  // the text to write to its /proc/self/oom_score_adj
};

// The child of clone_sharing_memory(): it shares the application's memory and makes raw system
// calls only (another thread may have held any lock at the clone), with every signal blocked
// through its exec, until it executes the interpreter. The errno of a failure goes on `status`,
// whose end at the exec says all went well.
int maker_main(void* arg) {
  const MakerStart& m = *static_cast<const MakerStart*>(arg);
  int e = 0;
  // The out-of-memory killer's first choice, as the rest of its sandbox; before the ids change,
  // while the file is still the application's.
  const long score =
      ::syscall(SYS_openat, AT_FDCWD, "/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (score < 0) e = errno;
  if (e == 0 && ::syscall(SYS_write, score, m.oom_score_adj, ::strlen(m.oom_score_adj)) < 0)
    e = errno;
  if (score >= 0) ::syscall(SYS_close, score);
  if (e == 0 && m.take_id &&
      (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
       ::syscall(SYS_setresgid, m.id, m.id, m.id) != 0 ||
       ::syscall(SYS_setresuid, m.id, m.id, m.id) != 0)) {
    e = errno;
  }
  if (e == 0 && (::syscall(SYS_setns, m.user, CLONE_NEWUSER) != 0 ||
                 ::syscall(SYS_setns, m.net, CLONE_NEWNET) != 0)) {
    e = errno;
  }
  // It ends with the thread that started it, as its sandbox's bubblewrap does: killed where the
  // application is, also beside an init that outlives it. Set once its ids are final, since a
  // change of them clears it; an application already gone is seen in the parent it left.
  if (e == 0 && ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) e = errno;
  if (e == 0 && ::syscall(SYS_getppid) != m.parent) e = ESRCH;
  // The listener as 0, nothing to print to, the status above them; nothing else of the
  // application's. Each source is moved above the targets first.
  const int kHigh = 10;
  const long listener = e == 0 ? ::syscall(SYS_fcntl, m.listener, F_DUPFD_CLOEXEC, kHigh) : -1;
  const long null = e == 0 ? ::syscall(SYS_fcntl, m.null, F_DUPFD_CLOEXEC, kHigh) : -1;
  const long status = ::syscall(SYS_fcntl, m.status, F_DUPFD_CLOEXEC, kHigh);
  if (e == 0 && (listener < 0 || null < 0 || status < 0)) e = errno;
  if (e == 0 &&
      (::syscall(SYS_dup3, listener, 0, 0) != 0 || ::syscall(SYS_dup3, null, 1, 0) != 1 ||
       ::syscall(SYS_dup3, null, 2, 0) != 2 || ::syscall(SYS_dup3, status, 3, O_CLOEXEC) != 3)) {
    e = errno;
  }
  int report = m.status;
  if (e == 0) {
    report = 3;
    // Closed by the exec, not now: clone_sharing_memory() learns from one of them that this
    // child has left the shared memory.
    ::syscall(SYS_close_range, 4u, ~0u, kCloseRangeCloexec);
    ::syscall(SYS_execve, m.program, m.argv, m.envp);
    e = errno;
  }
  ::syscall(SYS_write, report, &e, sizeof e);
  ::syscall(SYS_exit, 127);
  return 0;
}

}  // namespace

Result<SocketMaker> start_socket_maker(UniqueFd listener, int net, int user,
                                       std::optional<uid_t> run_as,
                                       const std::string& interpreter) {
  const auto fail = [](const std::string& why) { return AppError::io("socket maker: " + why); };
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  UniqueFd status_r(ends[0]), status_w(ends[1]);
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return fail(std::string("/dev/null: ") + std::strerror(errno));
  const std::vector<std::string> args = maker_args(interpreter);
  std::vector<char*> argv = platform::exec_strings(args);
  std::vector<char*> envp = {nullptr};
  const std::string score = std::to_string(kSandboxOomScoreAdj);
  MakerStart start{listener.get(),
                   net,
                   user,
                   null.get(),
                   status_w.get(),
                   run_as.has_value(),
                   run_as ? static_cast<long>(*run_as) : 0,
                   static_cast<long>(::getpid()),
                   interpreter.c_str(),
                   argv.data(),
                   envp.data(),
                   score.c_str()};
  // In the application's memory until its exec, so that nothing of that memory is copied; its
  // ids and namespaces are its own task's (and the mark their change leaves on the shared
  // memory is taken back). It keeps every signal blocked through its exec: the script stops
  // only when killed.
  const pid_t pid = platform::clone_sharing_memory(maker_main, &start, kMakerStack, true);
  if (pid < 0) return fail(std::strerror(errno));
  status_w.reset();
  listener.reset();
  int e = 0;
  ssize_t got;
  while ((got = ::read(status_r.get(), &e, sizeof e)) < 0 && errno == EINTR) {
  }
  if (got != 0) {
    if (got != static_cast<ssize_t>(sizeof e)) e = got < 0 ? errno : EIO;
    int st;
    while (::waitpid(static_cast<pid_t>(pid), &st, 0) < 0 && errno == EINTR) {
    }
    return fail(std::strerror(e));
  }
  SocketMaker maker;
  maker.pid = pid;
  maker.pidfd = platform::pidfd_open(maker.pid);
  return maker;
}

}  // namespace bml::runner
