// The ending of a sandbox: its init killed (which ends its whole PID namespace), bubblewrap's
// group killed and reaped, its socket maker ended, and what bubblewrap said when its setup
// failed.
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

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

}  // namespace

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
