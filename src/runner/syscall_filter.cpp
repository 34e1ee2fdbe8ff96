#include "runner/syscall_filter.h"

#include <fcntl.h>
#include <linux/net.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/unique_fd.h"

namespace bml::runner {

namespace {

struct Refusal {
  const char* call;
  int error;
};

constexpr Refusal kRefused[] = {
    {"add_key", EPERM},
    {"keyctl", EPERM},
    {"request_key", EPERM},
    {"ptrace", EPERM},
    {"process_vm_readv", EPERM},
    {"process_vm_writev", EPERM},
    {"unshare", EPERM},
    {"setns", EPERM},
    {"mount", EPERM},
    {"umount2", EPERM},
    {"umount", EPERM},
    {"pivot_root", EPERM},
    {"chroot", EPERM},
    {"kexec_load", EPERM},
    {"kexec_file_load", EPERM},
    {"init_module", EPERM},
    {"finit_module", EPERM},
    {"delete_module", EPERM},
    {"syslog", EPERM},
    {"acct", EPERM},
    {"quotactl", EPERM},
    {"swapon", EPERM},
    {"swapoff", EPERM},
    {"reboot", EPERM},
    {"iopl", EPERM},
    {"ioperm", EPERM},
    {"uselib", EPERM},
    {"perf_event_open", EPERM},
    {"bpf", EPERM},
    {"userfaultfd", EPERM},
    {"open_by_handle_at", EPERM},
    {"name_to_handle_at", EPERM},
    {"mbind", EPERM},
    {"set_mempolicy", EPERM},
    {"get_mempolicy", EPERM},
    {"migrate_pages", EPERM},
    {"move_pages", EPERM},
    {"modify_ldt", EPERM},
    {"clone3", ENOSYS},
    {"io_uring_setup", ENOSYS},
    {"io_uring_enter", ENOSYS},
    {"io_uring_register", ENOSYS},
    {"open_tree", ENOSYS},
    {"move_mount", ENOSYS},
    {"fsopen", ENOSYS},
    {"fsconfig", ENOSYS},
    {"fsmount", ENOSYS},
    {"fspick", ENOSYS},
    {"mount_setattr", ENOSYS},
    {"shmget", ENOSYS},
    {"semget", ENOSYS},
    {"msgget", ENOSYS},
    {"ipc", ENOSYS},
    {"memfd_create", ENOSYS},
    {"vmsplice", ENOSYS},
    {"splice", ENOSYS},
    {"tee", ENOSYS},
    {"sendfile", ENOSYS},
    {"sendfile64", ENOSYS},
};

// The socket options that set how much a socket's buffers may hold, up to the system's maximum
// or past it: answered with success, the size left as it is.
constexpr int kBufferOptions[] = {SO_SNDBUF, SO_RCVBUF, SO_SNDBUFFORCE, SO_RCVBUFFORCE};

// The address families a program may make sockets of; every other one is refused with
// EAFNOSUPPORT before the kernel would load a module for it.
constexpr int kSocketFamilies[] = {AF_UNIX, AF_INET, AF_INET6, AF_NETLINK};

constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWNS,    CLONE_NEWUTS, CLONE_NEWIPC,
                                             CLONE_NEWUSER,  CLONE_NEWPID, CLONE_NEWNET,
                                             CLONE_NEWCGROUP};

struct FilterDeleter {
  void operator()(scmp_filter_ctx ctx) const { seccomp_release(ctx); }
};

AppError filter_error(const char* what, int rc) {
  return AppError::io(std::string("system-call filter: ") + what + ": " + std::strerror(-rc));
}

// The filter as classic BPF.
Result<std::string> export_bpf(scmp_filter_ctx ctx) {
  platform::UniqueFd mem(::memfd_create("bml-syscall-filter", MFD_CLOEXEC));
  if (!mem) return filter_error("memory file", -errno);
  const int rc = seccomp_export_bpf(ctx, mem.get());
  if (rc != 0) return filter_error("export", rc);
  std::string bytes;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(mem.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return filter_error("export", -errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  if (bytes.empty()) return AppError::io("system-call filter: empty program");
  return bytes;
}

Result<std::string> compile() {
  std::unique_ptr<void, FilterDeleter> ctx(seccomp_init(SCMP_ACT_ALLOW));
  if (!ctx) return AppError::io("system-call filter: could not be set up");
  // A binary tree of the call numbers rather than a list: the kernel walks the filter for
  // every call number when a process takes it on (and bubblewrap has two take it on per
  // sandbox), and a list makes that walk the slowest part of the sandbox's start. Where the
  // library cannot, the list does the same.
  (void)seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2);
  int rc = 0;
  if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
    for (std::uint32_t arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
      rc = seccomp_arch_add(ctx.get(), arch);
      if (rc != 0 && rc != -EEXIST) return filter_error("architecture", rc);
    }
  }
  for (const Refusal& r : kRefused) {
    const int nr = seccomp_syscall_resolve_name(r.call);
    if (nr == __NR_SCMP_ERROR) continue;  // not a call of this architecture
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(r.error), nr, 0);
    if (rc != 0) return filter_error(r.call, rc);
  }
  for (unsigned long flag : kNamespaceFlags) {
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                          SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
    if (rc != 0) return filter_error("clone", rc);
  }
  // The family is an int: a value with any upper bit set is past the last allowed one too. On
  // the 32-bit table the library also refuses socketcall's socket and socketpair, whatever the
  // family: socketcall passes it behind a pointer, out of the filter's sight (the direct
  // 32-bit calls are filtered by family like the 64-bit ones).
  for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
    int next = 0;
    for (int allowed : kSocketFamilies) {
      for (int family = next; family < allowed; ++family) {
        rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EAFNOSUPPORT), call, 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family)));
        if (rc != 0 && rc != -EEXIST) return filter_error("socket", rc);
      }
      next = allowed + 1;
    }
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EAFNOSUPPORT), call, 1,
                          SCMP_A0(SCMP_CMP_GE, static_cast<scmp_datum_t>(next)));
    if (rc != 0 && rc != -EEXIST) return filter_error("socket", rc);
  }
  // socketcall passes setsockopt's options behind a pointer, and the library would compare
  // the pointer itself with them: on the 32-bit table its setsockopt is refused whatever the
  // options. Added before the rules below: after them, the library leaves socketcall's
  // setsockopt allowed.
  if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socketcall), 1,
                          SCMP_A0(SCMP_CMP_EQ, SYS_SETSOCKOPT));
    if (rc != 0 && rc != -EEXIST) return filter_error("socketcall", rc);
  }
  // Level and name are ints: only their low 32 bits decide. An error number of 0 returns
  // success without the call being made.
  for (int option : kBufferOptions) {
    rc = seccomp_rule_add(
        ctx.get(), SCMP_ACT_ERRNO(0), SCMP_SYS(setsockopt), 2,
        SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, SOL_SOCKET),
        SCMP_A2(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, static_cast<scmp_datum_t>(option)));
    if (rc != 0 && rc != -EEXIST) return filter_error("setsockopt", rc);
  }
  rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(personality), 1,
                        SCMP_A0(SCMP_CMP_NE, PER_LINUX));
  if (rc != 0) return filter_error("personality", rc);
  // The request is an int: only its low 32 bits decide, whatever the upper ones hold.
  for (unsigned long request :
       {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                          SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request));
    if (rc != 0) return filter_error("ioctl", rc);
  }
  return export_bpf(ctx.get());
}

// The AF_UNIX socket and socketpair calls, handed to the sandbox's socket maker
// (runner/socket_maker.h); everything else is allowed. The family is an int: only its low 32
// bits decide, as for the kernel.
Result<std::string> compile_socket_filter() {
  std::unique_ptr<void, FilterDeleter> ctx(seccomp_init(SCMP_ACT_ALLOW));
  if (!ctx) return AppError::io("socket filter: could not be set up");
  int rc = 0;
  if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
    for (std::uint32_t arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
      rc = seccomp_arch_add(ctx.get(), arch);
      if (rc != 0 && rc != -EEXIST) return filter_error("architecture", rc);
    }
  }
  for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_NOTIFY, call, 1,
                          SCMP_A0(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, AF_UNIX));
    if (rc != 0 && rc != -EEXIST) return filter_error("socket", rc);
  }
  return export_bpf(ctx.get());
}

}  // namespace

Result<std::string> sandbox_socket_filter() {
  static std::once_flag once;
  static std::optional<Result<std::string>> compiled;
  std::call_once(once, [] { compiled = compile_socket_filter(); });
  return *compiled;
}

Result<std::string> sandbox_syscall_filter() {
  static std::once_flag once;
  static std::optional<Result<std::string>> compiled;
  std::call_once(once, [] { compiled = compile(); });
  return *compiled;
}

}  // namespace bml::runner
