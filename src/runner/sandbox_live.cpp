// The sandboxes not yet ended, which the application's exit ends: bubblewrap started under the
// list's lock, so that none starts unseen, its init and its socket maker noted once held, and
// each forgotten before its bubblewrap is reaped.
#include <fcntl.h>

#include <mutex>
#include <vector>

#include "platform/child_process.h"
#include "platform/pidfd.h"
#include "runner/python_runner.h"
#include "runner/sandbox_internal.h"

namespace bml::runner {

namespace {

// The sandboxes not yet ended. The exit kills them, since nothing else would end an init whose
// bubblewrap dies between making it and letting it go: that init waits for bubblewrap's word for
// good, outside any process the application still has. An entry stays until its sandbox's
// owner forgets it under the lock, before reaping bubblewrap, so its pid is never reused while
// listed. Its socket maker goes with it: it would wait for an unreaped bubblewrap, or an init
// left behind, to be gone.
struct LiveSandbox {
  const Sandbox* sb;
  pid_t pid;
  platform::UniqueFd init_fd, maker_fd;
};
struct LiveSandboxes {
  std::mutex mu;
  bool ending = false;
  std::vector<LiveSandbox> live;
};
LiveSandboxes& live_sandboxes() {
  static LiveSandboxes* all = new LiveSandboxes;  // never destroyed: the exit may still use it
  return *all;
}

}  // namespace

Result<pid_t> start_bubblewrap(const Sandbox& sb, const platform::ForkSpec& spec) {
  LiveSandboxes& all = live_sandboxes();
  std::lock_guard lock(all.mu);
  if (all.ending) return AppError::launch("the application is ending");
  auto started = platform::fork_exec(spec);
  if (started.ok()) all.live.push_back({&sb, *started, platform::UniqueFd(), platform::UniqueFd()});
  return started;
}

void note_init(const Sandbox& sb) {
  LiveSandboxes& all = live_sandboxes();
  std::lock_guard lock(all.mu);
  for (LiveSandbox& s : all.live) {
    if (s.sb == &sb) s.init_fd = platform::UniqueFd(::fcntl(sb.init_fd.get(), F_DUPFD_CLOEXEC, 0));
  }
}

void note_maker(const Sandbox& sb) {
  LiveSandboxes& all = live_sandboxes();
  std::lock_guard lock(all.mu);
  // Started after the exit ended the sandboxes: it ends at once, like them.
  if (all.ending && sb.maker.pidfd) platform::pidfd_kill(sb.maker.pidfd.get());
  for (LiveSandbox& s : all.live) {
    if (s.sb == &sb && sb.maker.pidfd) {
      s.maker_fd = platform::UniqueFd(::fcntl(sb.maker.pidfd.get(), F_DUPFD_CLOEXEC, 0));
    }
  }
}

void forget_sandbox(const Sandbox& sb) {
  LiveSandboxes& all = live_sandboxes();
  std::lock_guard lock(all.mu);
  std::erase_if(all.live, [&](const LiveSandbox& s) { return s.sb == &sb; });
}

void end_sandboxes_for_exit() {
  LiveSandboxes& all = live_sandboxes();
  std::lock_guard lock(all.mu);
  all.ending = true;
  // The init by its pidfd ends its whole PID namespace; before bubblewrap has named it, it is
  // still in bubblewrap's group. The socket maker is a process of its own.
  for (const LiveSandbox& s : all.live) {
    if (s.init_fd) platform::pidfd_kill(s.init_fd.get());
    platform::kill_group(s.pid);
    if (s.maker_fd) platform::pidfd_kill(s.maker_fd.get());
  }
}

}  // namespace bml::runner
