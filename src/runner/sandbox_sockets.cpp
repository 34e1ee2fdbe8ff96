// What a sandbox's sockets may hold: its network namespace's settings written from a child that
// joins it (the socket bounder), and its socket maker started in that namespace.
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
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

// Raw system calls only, and every signal stays blocked: it shares its parent's memory. In the
// sandbox's network namespace, where /proc/sys/net shows that namespace's settings and its
// owner may change them.
int socket_bounder(void* arg) {
  const auto& writes = *static_cast<const std::vector<SettingWrite>*>(arg);
  int error = 0;
  for (const SettingWrite& w : writes) {
    const auto fd =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, w.path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd < 0) {
      if (errno == ENOENT && w.optional) continue;
      return errno;
    }
    const long n = ::syscall(SYS_write, fd, w.value.data(), w.value.size());
    if (n != static_cast<long>(w.value.size())) error = n < 0 ? errno : EIO;
    ::syscall(SYS_close, fd);
    if (error != 0) break;
  }
  return error;
}

// Bounds what the sandbox's sockets may hold (runner/sandbox.h) in its network namespace `net`,
// owned by `user`. 0, or the errno.
int bound_sockets(int net, int user) {
  std::vector<SettingWrite> writes;
  for (const NetworkSetting& s : sandbox_network_settings()) {
    writes.push_back({std::string("/proc/sys/") + s.path, s.value, s.optional});
  }
  return platform::run_in_namespaces(user, net, CLONE_NEWNET, socket_bounder, &writes);
}

}  // namespace

Status bound_sandbox_sockets(Sandbox& sb, pid_t init, UniqueFd listener) {
  const Target& target = sb.target;
  UniqueFd net, user;
  int e = open_init_namespace(init, sb.init_fd.get(), "net", &net, &user);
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
