#include "runner/syscall_filter.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace bml::runner {

namespace {

// The calls a program may make, on every table that has them; every other call fails with
// ENOSYS, as on a kernel without it, so that a call a newer kernel adds stays refused until it
// is put here. The calls allowed with exceptions (clone, ioctl, personality, the socket calls)
// are on it; the exceptions and the refusals with EPERM follow.
// Each group is a text of names, split at its spaces.
constexpr std::string_view kAllowed[] = {
    // Memory of the process's own address space, all of it within its address-space limit.
    "brk mmap mmap2 munmap mremap mprotect madvise msync mincore mlock mlock2 munlock "
    "mlockall munlockall pkey_alloc pkey_free pkey_mprotect membarrier map_shadow_stack "
    "mseal",
    // Descriptors, files and directories: the system's read-only, the run's in its bounded
    // tmpfs (a copy between files lands in the target file, within its bound).
    "read write readv writev pread64 pwrite64 preadv pwritev preadv2 pwritev2 lseek "
    "_llseek open openat openat2 creat close close_range dup dup2 dup3 fcntl fcntl64 "
    "ioctl flock fsync fdatasync sync syncfs sync_file_range fadvise64 fadvise64_64 "
    "readahead fallocate truncate truncate64 ftruncate ftruncate64 copy_file_range "
    "cachestat stat lstat fstat newfstatat stat64 lstat64 fstat64 fstatat64 statx statfs "
    "statfs64 fstatfs fstatfs64 access faccessat faccessat2 getdents getdents64 getcwd "
    "chdir fchdir mkdir mkdirat rmdir rename renameat renameat2 link linkat symlink "
    "symlinkat unlink unlinkat readlink readlinkat chmod fchmod fchmodat fchmodat2 chown "
    "fchown lchown fchownat chown32 fchown32 lchown32 umask utime utimes utimensat "
    "utimensat_time64 futimesat mknod mknodat getxattr lgetxattr fgetxattr setxattr "
    "lsetxattr fsetxattr listxattr llistxattr flistxattr removexattr lremovexattr "
    "fremovexattr",
    // Pipes and waiting on descriptors, events, signals and timers: what event loops and
    // selectors are made of.
    "pipe pipe2 poll ppoll ppoll_time64 select _newselect pselect6 pselect6_time64 "
    "epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait epoll_pwait2 eventfd "
    "eventfd2 signalfd signalfd4 timerfd_create timerfd_settime timerfd_settime64 "
    "timerfd_gettime timerfd_gettime64",
    // Processes and threads, as many as the task limit allows, and the C library's thread
    // setup; clone without namespace flags, personality only to stay Linux.
    "clone fork vfork execve execveat exit exit_group wait4 waitid waitpid "
    "set_tid_address set_robust_list get_robust_list futex futex_time64 futex_waitv "
    "futex_wake futex_wait futex_requeue rseq arch_prctl set_thread_area get_thread_area "
    "prctl personality gettid getpid getppid getpgid setpgid getpgrp getsid setsid kill "
    "tkill tgkill pidfd_open pidfd_send_signal sched_yield sched_getaffinity "
    "sched_setaffinity sched_getparam sched_setparam sched_getscheduler "
    "sched_setscheduler sched_get_priority_max sched_get_priority_min "
    "sched_rr_get_interval sched_rr_get_interval_time64 sched_getattr sched_setattr "
    "getpriority setpriority ioprio_get ioprio_set getcpu",
    // Signals, sleeps, timers and clocks.
    "rt_sigaction rt_sigprocmask rt_sigreturn rt_sigsuspend rt_sigpending "
    "rt_sigtimedwait rt_sigtimedwait_time64 rt_sigqueueinfo rt_tgsigqueueinfo "
    "sigaltstack sigaction signal sigprocmask sigpending sigsuspend sigreturn "
    "restart_syscall pause alarm getitimer setitimer timer_create timer_settime "
    "timer_settime64 timer_gettime timer_gettime64 timer_getoverrun timer_delete "
    "nanosleep clock_nanosleep clock_nanosleep_time64 clock_gettime clock_gettime64 "
    "clock_getres clock_getres_time64 gettimeofday time times",
    // The process's ids, capabilities, limits and system-call filters, as its user namespace
    // shows and bounds them (a filter of its own can only refuse more, as prctl's can); what
    // the system says of itself; random bytes.
    "getuid geteuid getgid getegid getresuid getresgid getgroups getuid32 geteuid32 "
    "getgid32 getegid32 getresuid32 getresgid32 getgroups32 setuid setgid setreuid "
    "setregid setresuid setresgid setgroups setfsuid setfsgid setuid32 setgid32 "
    "setreuid32 setregid32 setresuid32 setresgid32 setgroups32 setfsuid32 setfsgid32 "
    "capget capset getrlimit ugetrlimit setrlimit prlimit64 seccomp getrusage sysinfo "
    "uname getrandom",
    // Sockets of the families allowed below, over the sandbox's own loopback, with buffers of
    // its sizes; on the 32-bit table also through socketcall.
    "socket socketpair bind connect listen accept accept4 getsockname getpeername "
    "getsockopt setsockopt sendto recvfrom sendmsg recvmsg sendmmsg recvmmsg "
    "recvmmsg_time64 shutdown socketcall",
};

// Refused with EPERM, as desktop sandboxes refuse them (runner/syscall_filter.h says why).
constexpr std::string_view kRefused[] = {
    "add_key keyctl request_key ptrace process_vm_readv process_vm_writev unshare setns "
    "mount umount2 umount pivot_root chroot kexec_load kexec_file_load init_module "
    "finit_module delete_module syslog acct quotactl swapon swapoff reboot iopl ioperm "
    "uselib perf_event_open bpf userfaultfd open_by_handle_at name_to_handle_at mbind "
    "set_mempolicy get_mempolicy migrate_pages move_pages modify_ldt",
};

// The names the groups hold, in order.
std::vector<std::string> names_of(std::span<const std::string_view> groups) {
  std::vector<std::string> names;
  for (std::string_view group : groups) {
    for (std::size_t at = 0; at < group.size();) {
      const std::size_t end = std::min(group.find(' ', at), group.size());
      if (end > at) names.emplace_back(group.substr(at, end - at));
      at = end + 1;
    }
  }
  return names;
}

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

// The tables a process of this machine can reach: on x86-64 also the 32-bit and x32 ones.
std::vector<std::uint32_t> tables() {
  if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
    return {SCMP_ARCH_X86_64, SCMP_ARCH_X86, SCMP_ARCH_X32};
  }
  return {seccomp_arch_native()};
}

// A filter over every table, `otherwise` for the calls no rule names.
Result<std::unique_ptr<void, FilterDeleter>> new_filter(std::uint32_t otherwise) {
  std::unique_ptr<void, FilterDeleter> ctx(seccomp_init(otherwise));
  if (!ctx) return AppError::io("system-call filter: could not be set up");
  for (std::uint32_t arch : tables()) {
    const int rc = seccomp_arch_add(ctx.get(), arch);
    if (rc != 0 && rc != -EEXIST) return filter_error("architecture", rc);
  }
  return ctx;
}

// The x32 table's numbers are the 64-bit table's with this bit set.
constexpr std::uint32_t kX32Bit = 0x40000000;
// Past the last number of every table (each has fewer than 600 calls).
constexpr std::uint32_t kTableEnd = 1024;

// The architecture a table's calls come with: the x32 table's are the 64-bit one's.
std::uint32_t arch_audit_value(std::uint32_t arch) {
  return arch == SCMP_ARCH_X32 ? AUDIT_ARCH_X86_64 : arch;
}

// The call's number for the library's rules (the native one, or the library's own for a call
// of another table); nullopt where no table has it, or the library does not know it.
std::optional<int> call_number(const char* name) {
  for (std::uint32_t arch : tables()) {
    if (seccomp_syscall_resolve_name_arch(arch, name) >= 0) {
      return seccomp_syscall_resolve_name(name);
    }
  }
  return std::nullopt;
}

// The calls with answers of their own; every other call goes ahead.
Result<std::string> compile_answers() {
  auto made = new_filter(SCMP_ACT_ALLOW);
  if (!made.ok()) return made.error();
  std::unique_ptr<void, FilterDeleter> ctx = std::move(*made);
  // A binary tree of the call numbers rather than a list: the kernel walks the filter for
  // every call number when a process takes it on (and bubblewrap has two take it on per
  // sandbox), and a list makes that walk the slowest part of the sandbox's start. Where the
  // library cannot, the list does the same.
  (void)seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2);
  int rc = 0;
  for (const std::string& call : names_of(kRefused)) {
    const std::optional<int> nr = call_number(call.c_str());
    if (!nr) continue;
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), *nr, 0);
    if (rc != 0) return filter_error(call.c_str(), rc);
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

// Ranges of call numbers, first and last.
using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The numbers of the calls on the list, and of the calls the answers name, of the tables of
// an architecture, as ranges of consecutive numbers. The x32 table's numbers are the 64-bit
// table's with a high bit set, under the same architecture: one sorted list covers both. Read
// number by number: the library names the 32-bit table's direct socket calls by their numbers
// only, their names being those of socketcall's operations.
Ranges allowed_ranges(std::uint32_t audit_arch) {
  std::vector<std::string> calls = names_of(kAllowed);
  for (std::string& call : names_of(kRefused)) calls.push_back(std::move(call));
  std::sort(calls.begin(), calls.end());
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t arch : tables()) {
    if (arch_audit_value(arch) != audit_arch) continue;
    const std::uint32_t base = arch == SCMP_ARCH_X32 ? kX32Bit : 0;
    for (std::uint32_t nr = base; nr < base + kTableEnd; ++nr) {
      char* name = seccomp_syscall_resolve_num_arch(arch, static_cast<int>(nr));
      if (name != nullptr && std::binary_search(calls.begin(), calls.end(), std::string(name))) {
        numbers.push_back(nr);
      }
      std::free(name);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  Ranges ranges;
  for (std::uint32_t nr : numbers) {
    if (!ranges.empty() && nr <= ranges.back().second + 1) {
      ranges.back().second = std::max(ranges.back().second, nr);
    } else {
      ranges.emplace_back(nr, nr);
    }
  }
  return ranges;
}

// The list's program, followed by `answers`: a call of a table on the list goes on to the
// answers' program, any other fails with ENOSYS, and a process of another architecture goes
// on to be refused there. For each table, its ranges in order, two instructions each: past the
// range, on to the next; else allowed when in it, refused when below it. (The library cannot
// say "allowed unless" for a call whose exceptions it compares in their low 32 bits, ioctl's
// requests and setsockopt's options, so the list is a program of its own; and as ranges it is
// a fraction of the library's, small enough for the pipe that hands it to bubblewrap.) Calls
// allowed outright are read by the kernel once, when a process takes the filter on, and not
// at each call.
Result<std::string> chain_allow_list(const std::string& answers) {
  std::vector<std::pair<std::uint32_t, Ranges>> blocks;  // by architecture
  for (std::uint32_t arch : tables()) {
    const std::uint32_t audit = arch_audit_value(arch);
    if (std::none_of(blocks.begin(), blocks.end(),
                     [&](const auto& b) { return b.first == audit; })) {
      blocks.emplace_back(audit, allowed_ranges(audit));
    }
  }
  // Each block: the architecture's test, the number's load, its ranges, refused, allowed.
  std::size_t length = 2;  // the architecture's load, and the last instruction for any other
  for (const auto& [audit, ranges] : blocks) length += 4 + 2 * ranges.size();
  std::vector<sock_filter> code;
  auto jump = [&](std::uint16_t op, std::uint32_t k, std::size_t jt, std::size_t jf) {
    code.push_back(sock_filter{static_cast<std::uint16_t>(BPF_JMP | op),
                               static_cast<std::uint8_t>(jt), static_cast<std::uint8_t>(jf), k});
  };
  auto statement = [&](std::uint16_t op, std::uint32_t k) {
    code.push_back(sock_filter{op, 0, 0, k});
  };
  auto to_answers = [&] {
    jump(BPF_JA, static_cast<std::uint32_t>(length - code.size() - 1), 0, 0);
  };
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  for (const auto& [audit, ranges] : blocks) {
    const std::size_t past = 3 + 2 * ranges.size();  // what follows the architecture's test
    if (past > 255) return AppError::io("system-call filter: too many ranges");
    jump(BPF_JEQ | BPF_K, audit, 0, past);
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const std::size_t left = 2 * (ranges.size() - i);
      jump(BPF_JGT | BPF_K, ranges[i].second, 1, 0);
      jump(BPF_JGE | BPF_K, ranges[i].first, left - 1, left - 2);
    }
    statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
    to_answers();
  }
  to_answers();
  if (code.size() != length) return AppError::io("system-call filter: miscounted");
  std::string program(reinterpret_cast<const char*>(code.data()),
                      code.size() * sizeof(sock_filter));
  return program + answers;
}

Result<std::string> compile() {
  auto answers = compile_answers();
  if (!answers.ok()) return answers.error();
  return chain_allow_list(*answers);
}

// The AF_UNIX socket and socketpair calls, handed to the sandbox's socket maker
// (runner/socket_maker.h); everything else is allowed. The family is an int: only its low 32
// bits decide, as for the kernel.
Result<std::string> compile_socket_filter() {
  auto made = new_filter(SCMP_ACT_ALLOW);
  if (!made.ok()) return made.error();
  std::unique_ptr<void, FilterDeleter> ctx = std::move(*made);
  int rc = 0;
  for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_NOTIFY, call, 1,
                          SCMP_A0(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, AF_UNIX));
    if (rc != 0 && rc != -EEXIST) return filter_error("socket", rc);
  }
  return export_bpf(ctx.get());
}

}  // namespace

std::vector<std::string> sandbox_allowed_calls() {
  return names_of(kAllowed);
}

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
