// The ending of a sandbox: its init killed (which ends its whole PID namespace), bubblewrap's
// group killed and reaped, and what bubblewrap said when its setup failed.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/child_process.h"
#include "platform/pidfd.h"
#include "runner/interpreter.h"
#include "runner/sandbox_internal.h"
#include "util/utf8.h"

namespace bml::runner {

namespace {

// Blocks until the process behind `pidfd` has ended. For a PID namespace's init that means
// every process of the namespace has ended too: the kernel kills them and waits for them before
// the init finishes its exit. The guard only keeps a broken kernel from hanging the call.
void wait_ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  const auto guard = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < guard) {
    int r = ::poll(&p, 1, 1000);
    if (r > 0 || (r < 0 && errno != EINTR)) return;
  }
}

// The sandboxes not yet ended. The exit kills them, since nothing else would end an init whose
// bubblewrap dies between making it and letting it go: that init waits for bubblewrap's word for
// good, outside any process the application still has. An entry stays until its sandbox's
// owner forgets it under the lock, before reaping bubblewrap, so its pid is never reused while
// listed.
struct LiveSandbox {
  const Sandbox* sb;
  pid_t pid;
  platform::UniqueFd init_fd;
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
  if (started.ok()) all.live.push_back({&sb, *started, platform::UniqueFd()});
  return started;
}

void note_init(const Sandbox& sb) {
  LiveSandboxes& all = live_sandboxes();
  std::lock_guard lock(all.mu);
  for (LiveSandbox& s : all.live) {
    if (s.sb == &sb) s.init_fd = platform::UniqueFd(::fcntl(sb.init_fd.get(), F_DUPFD_CLOEXEC, 0));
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
  // still in bubblewrap's group.
  for (const LiveSandbox& s : all.live) {
    if (s.init_fd) platform::pidfd_kill(s.init_fd.get());
    platform::kill_group(s.pid);
  }
}

std::string sandbox_complaint(Sink& err) {
  const auto guard = Clock::now() + std::chrono::seconds(5);
  while (err.open() && Clock::now() < guard) {
    pollfd p{err.fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) err.drain();
  }
  std::string text = err.kept.substr(0, 1000);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (!is_valid_utf8(text)) text.clear();
  return text.empty() ? std::string("bubblewrap ended without saying why") : text;
}

Sandbox::~Sandbox() {
  if (pid > 0 && !status) end();
}

void Sandbox::end() {
  if (init_fd) platform::pidfd_kill(init_fd.get());
  platform::kill_group(pid);
  forget_sandbox(*this);
  status = platform::reap(pid);
  if (init_fd) wait_ended(init_fd.get());
  // It would end by itself once nothing in the sandbox is left to call it.
  if (maker.pid > 0) {
    if (maker.pidfd) platform::pidfd_kill(maker.pidfd.get());
    platform::reap(maker.pid);
    maker = SocketMaker();
  }
}

AppError Sandbox::setup_failed() {
  end();
  Sink err;
  err.fd = std::move(err_r);
  return sandbox_failure(target.interpreter, sandbox_complaint(err));
}

}  // namespace bml::runner
