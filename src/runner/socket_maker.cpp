#include "runner/socket_maker.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/pidfd.h"
#include "runner/sandbox.h"

namespace bml::runner {

namespace {

using platform::UniqueFd;

// Everything from here to start_socket_maker runs in the maker: a copy of the application made
// by a bare clone, which may make raw system calls only (another thread of the application may
// have held any lock at the clone).

enum class Call { kSocket, kSocketPair, kOther };

Call call_of(const seccomp_data& d) {
#if defined(__x86_64__)
  // The 32-bit table numbers its direct socket calls apart; x32 marks the 64-bit numbers.
  if (d.arch == AUDIT_ARCH_I386) {
    return d.nr == 359 ? Call::kSocket : d.nr == 360 ? Call::kSocketPair : Call::kOther;
  }
  if (d.arch != AUDIT_ARCH_X86_64) return Call::kOther;
  const int nr = d.nr & ~0x40000000;
#else
  const int nr = d.nr;
#endif
  return nr == __NR_socket ? Call::kSocket : nr == __NR_socketpair ? Call::kSocketPair : Call::kOther;
}

void reply(int listener, std::uint64_t id, int error) {
  seccomp_notif_resp resp{};
  resp.id = id;
  resp.error = -error;
  ::syscall(SYS_ioctl, listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

// The kernel doubles the size it is asked for.
int bound(int fd) {
  const int half = static_cast<int>(kSandboxUnixBuffer / 2);
  return ::syscall(SYS_setsockopt, fd, SOL_SOCKET, SO_SNDBUF, &half, sizeof half) == 0 ? 0 : errno;
}

// Puts `fd` in the caller's table (close-on-exec there when `cloexec`), as the call's result
// when `answer`; the caller's number, or -1 with errno set (ENOENT: the caller went away or a
// signal took it out of the call, which it makes again).
long install(int listener, std::uint64_t id, int fd, bool cloexec, bool answer) {
  seccomp_notif_addfd add{};
  add.id = id;
  add.flags = answer ? SECCOMP_ADDFD_FLAG_SEND : 0;
  add.srcfd = static_cast<std::uint32_t>(fd);
  add.newfd_flags = cloexec ? O_CLOEXEC : 0;
  return ::syscall(SYS_ioctl, listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
}

void serve_socket(int listener, const seccomp_notif& req) {
  const auto type = static_cast<int>(req.data.args[1]);
  const long fd = ::syscall(SYS_socket, static_cast<int>(req.data.args[0]), type | SOCK_CLOEXEC,
                            static_cast<int>(req.data.args[2]));
  if (fd < 0) return reply(listener, req.id, errno);
  int e = bound(static_cast<int>(fd));
  if (e == 0 && install(listener, req.id, static_cast<int>(fd), (type & SOCK_CLOEXEC) != 0,
                        true) < 0) {
    e = errno;
  }
  ::syscall(SYS_close, fd);
  if (e != 0 && e != ENOENT) reply(listener, req.id, e);
}

// A pair's two numbers go back through the caller's memory, where it asked for them; /proc's
// file of that memory, opened while the call is known to be waiting, cannot reach another
// process that took the number over.
void serve_socket_pair(int listener, const seccomp_notif& req) {
  char path[32] = "/proc/";
  char digits[12];
  int n = 0;
  for (auto pid = static_cast<unsigned>(req.pid); n == 0 || pid != 0; pid /= 10) {
    digits[n++] = static_cast<char>('0' + pid % 10);
  }
  int at = 6;
  while (n > 0) path[at++] = digits[--n];
  for (const char* tail = "/mem"; *tail != '\0';) path[at++] = *tail++;
  path[at] = '\0';
  const long mem = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
  if (mem < 0) return reply(listener, req.id, errno);
  std::uint64_t id = req.id;
  int e = 0;
  if (::syscall(SYS_ioctl, listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) e = ENOENT;
  const auto type = static_cast<int>(req.data.args[1]);
  int pair[2] = {-1, -1};
  if (e == 0 && ::syscall(SYS_socketpair, static_cast<int>(req.data.args[0]), type | SOCK_CLOEXEC,
                          static_cast<int>(req.data.args[2]), pair) != 0) {
    e = errno;
  }
  if (e == 0) e = bound(pair[0]);
  if (e == 0) e = bound(pair[1]);
  // A number put in the caller's table stays there when the call fails after it; only a
  // caller at its descriptor limit or with a pointer the kernel would refuse gets that far.
  int numbers[2] = {-1, -1};
  for (int i = 0; i < 2 && e == 0; ++i) {
    const long got = install(listener, req.id, pair[i], (type & SOCK_CLOEXEC) != 0, false);
    if (got < 0) e = errno;
    numbers[i] = static_cast<int>(got);
  }
  if (e == 0 && ::syscall(SYS_pwrite64, mem, numbers, sizeof numbers,
                          static_cast<off_t>(req.data.args[3])) != sizeof numbers) {
    e = EFAULT;
  }
  for (int fd : pair) {
    if (fd >= 0) ::syscall(SYS_close, fd);
  }
  ::syscall(SYS_close, mem);
  if (e != ENOENT) reply(listener, req.id, e);
}

[[noreturn]] void serve(int listener) {
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    if (::syscall(SYS_ppoll, &p, 1, nullptr, nullptr, 0) < 0) {
      if (errno == EINTR) continue;
      ::syscall(SYS_exit_group, 1);
    }
    // Hung up: nothing in the sandbox is left to call.
    if ((p.revents & POLLIN) == 0) ::syscall(SYS_exit_group, 0);
    seccomp_notif req;
    std::memset(&req, 0, sizeof req);
    if (::syscall(SYS_ioctl, listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) continue;
    switch (call_of(req.data)) {
      case Call::kSocket:
        serve_socket(listener, req);
        break;
      case Call::kSocketPair:
        serve_socket_pair(listener, req);
        break;
      case Call::kOther:
        reply(listener, req.id, ENOSYS);
        break;
    }
  }
}

struct MakerStart {
  int listener, net, user, status;
  bool take_id;
  long id;
};

[[noreturn]] void maker_main(const MakerStart& m) {
  int e = 0;
  if (m.take_id && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                    ::syscall(SYS_setresgid, m.id, m.id, m.id) != 0 ||
                    ::syscall(SYS_setresuid, m.id, m.id, m.id) != 0)) {
    e = errno;
  }
  if (e == 0 && (::syscall(SYS_setns, m.user, CLONE_NEWUSER) != 0 ||
                 ::syscall(SYS_setns, m.net, CLONE_NEWNET) != 0)) {
    e = errno;
  }
  // Joining the user namespace made it so already; it holds a copy of the application.
  if (e == 0) ::syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::syscall(SYS_prctl, PR_SET_NAME, "bml-sockets", 0, 0, 0);
  ::syscall(SYS_write, m.status, &e, sizeof e);
  if (e != 0) ::syscall(SYS_exit_group, 1);
  // Of the application's descriptors only the listener stays, as 0.
  if (m.listener != 0 && ::syscall(SYS_dup3, m.listener, 0, 0) != 0) ::syscall(SYS_exit_group, 1);
  ::syscall(SYS_close_range, 1u, ~0u, 0u);
  serve(0);
}

}  // namespace

Result<SocketMaker> start_socket_maker(UniqueFd listener, int net, int user,
                                       std::optional<uid_t> run_as) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return AppError::io(std::string("socket maker: ") + std::strerror(errno));
  }
  UniqueFd status_r(ends[0]), status_w(ends[1]);
  const MakerStart start{listener.get(), net,  user, status_w.get(), run_as.has_value(),
                         run_as ? static_cast<long>(*run_as) : 0};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // A copy of its own (no shared memory), so that joining the namespaces changes nothing of
  // the application's; it keeps every signal blocked.
  const long pid = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0);
  if (pid == 0) maker_main(start);
  const int clone_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return AppError::io(std::string("socket maker: ") + std::strerror(clone_errno));
  status_w.reset();
  listener.reset();
  int e = 0;
  ssize_t got;
  while ((got = ::read(status_r.get(), &e, sizeof e)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof e)) e = got < 0 ? errno : EIO;
  if (e != 0) {
    int st;
    while (::waitpid(static_cast<pid_t>(pid), &st, 0) < 0 && errno == EINTR) {
    }
    return AppError::io(std::string("socket maker: ") + std::strerror(e));
  }
  SocketMaker maker;
  maker.pid = static_cast<pid_t>(pid);
  maker.pidfd = platform::pidfd_open(maker.pid);
  return maker;
}

}  // namespace bml::runner
