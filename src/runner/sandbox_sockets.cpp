// What a sandbox's sockets may hold: its network namespace's settings written from a child that
// joins it (the socket bounder), and its socket maker started in that namespace.
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/pidfd.h"
#include "runner/interpreter.h"
#include "runner/sandbox.h"
#include "runner/sandbox_internal.h"
#include "runner/sandbox_process.h"
#include "runner/socket_maker.h"

namespace bml::runner {

namespace {

using platform::UniqueFd;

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

}  // namespace

Status bound_sandbox_sockets(Sandbox& sb, pid_t init, UniqueFd listener) {
  const Target& target = sb.target;
  UniqueFd net, user;
  int e = open_namespaces(init, sb.init_fd.get(), &net, &user);
  if (e == 0) e = bound_sockets(net.get(), user.get());
  if (e != 0) {
    if (e == ESRCH) return sb.setup_failed();
    sb.end();
    return sandbox_failure(target.interpreter,
                           std::string("its sockets could not be bounded: ") + std::strerror(e));
  }
  auto maker =
      start_socket_maker(std::move(listener), net.get(), user.get(), target.run_as, target.program);
  if (!maker.ok()) {
    sb.end();
    return sandbox_failure(target.interpreter,
                           "its sockets could not be bounded: " + maker.error().inner());
  }
  sb.maker = std::move(*maker);
  note_maker(sb);
  return ok_status();
}

}  // namespace bml::runner
