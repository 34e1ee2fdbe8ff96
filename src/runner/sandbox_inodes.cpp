// The inode bounds of a sandbox's two tmpfs, its run directory and its /dev/shm. bubblewrap's
// --size bounds their bytes alone, and each would otherwise allow the kernel's default count of
// inodes (half the machine's pages), each of which takes memory that no size counts. Once
// bubblewrap has mounted them, and before anything of the call runs, a short-lived child that
// joins the sandbox's user and mount namespaces sets each one's count (fspick, then fsconfig's
// reconfigure with nr_inodes), which a link, a directory and a file alike take one of.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/mount.h>
#include <poll.h>
#include <sched.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/child_process.h"
#include "platform/pidfd.h"
#include "runner/interpreter.h"
#include "runner/sandbox.h"
#include "runner/sandbox_internal.h"

namespace bml::runner {

namespace {

using platform::UniqueFd;

struct InodeBounder {
  int dirs[2];
  const char* counts[2];
};

// Raw system calls only, and every signal stays blocked: it shares its parent's memory. In the
// sandbox's mount namespace, whose owner may reconfigure its mounts.
int inode_bounder(void* arg) {
  const auto* c = static_cast<const InodeBounder*>(arg);
  int error = 0;
  for (int i = 0; i < 2 && error == 0; ++i) {
    const auto fs =
        static_cast<int>(::syscall(SYS_fspick, c->dirs[i], "", FSPICK_EMPTY_PATH | FSPICK_CLOEXEC));
    if (fs < 0) return errno;
    if (::syscall(SYS_fsconfig, fs, FSCONFIG_SET_STRING, "nr_inodes", c->counts[i], 0) != 0 ||
        ::syscall(SYS_fsconfig, fs, FSCONFIG_CMD_RECONFIGURE, nullptr, nullptr, 0) != 0) {
      error = errno;
    }
    ::syscall(SYS_close, fs);
  }
  return error;
}

// The tmpfs of `size` bytes at `dir` in the init's view under `prefix`; closed when there is
// none (yet).
UniqueFd open_tmpfs(pid_t init, const std::string& prefix, const std::string& dir,
                    std::uint64_t size) {
  const std::string path = "/proc/" + std::to_string(init) + "/root" + prefix + dir;
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct statfs st {};
  if (fd &&
      (::fstatfs(fd.get(), &st) != 0 || st.f_type != TMPFS_MAGIC ||
       static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_bsize) != size)) {
    fd.reset();
  }
  return fd;
}

// Both tmpfs once bubblewrap has mounted them: under its new root while it sets up, at the
// top once it has switched to that root. The run directory's name is the sandbox's own, and
// /dev/shm is mounted before it. 0, or the errno (ETIMEDOUT when they did not come in time,
// ESRCH when the sandbox ended first).
int await_tmpfs(const Sandbox& sb, UniqueFd* run, UniqueFd* shm) {
  const auto guard = Clock::now() + kProgramGuard;
  while (true) {
    for (const char* prefix : {"/newroot", ""}) {
      *run = open_tmpfs(sb.init_pid, prefix, sb.run_dir, kRunDirSize);
      if (*run) *shm = open_tmpfs(sb.init_pid, prefix, "/dev/shm", kShmDirSize);
      // Checked after the descriptors are held, as for the init itself.
      if (*run && *shm) return platform::pidfd_check(sb.init_fd.get());
    }
    if (Clock::now() >= guard) return ETIMEDOUT;
    pollfd p{sb.exit_fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 1) > 0) return ESRCH;
  }
}

int set_inode_counts(const Sandbox& sb) {
  UniqueFd run, shm;
  if (int e = await_tmpfs(sb, &run, &shm); e != 0) return e;
  UniqueFd mnt, user;
  if (int e = open_init_namespace(sb.init_pid, sb.init_fd.get(), "mnt", &mnt, &user); e != 0) {
    return e;
  }
  const std::string run_count = std::to_string(kRunDirInodes);
  const std::string shm_count = std::to_string(kShmDirInodes);
  InodeBounder bounder{{run.get(), shm.get()}, {run_count.c_str(), shm_count.c_str()}};
  return platform::run_in_namespaces(user.get(), mnt.get(), CLONE_NEWNS, inode_bounder, &bounder);
}

}  // namespace

Status bound_tmpfs_inodes(Sandbox& sb) {
  const int e = set_inode_counts(sb);
  if (e == 0) return ok_status();
  if (e == ESRCH) return sb.setup_failed();
  sb.end();
  return sandbox_failure(sb.target.interpreter,
                         std::string("its files could not be bounded: ") + std::strerror(e));
}

}  // namespace bml::runner
