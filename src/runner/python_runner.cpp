#include "runner/python_runner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/unique_fd.h"
#include "runner/interpreter.h"
#include "runner/sandbox_process.h"
#include "util/thread_entry.h"
#include "util/thread_name.h"

namespace bml::runner {

using platform::UniqueFd;

namespace {

// How long a spare may take to start its interpreter: a machine too busy for that is better
// served by each call's own sandbox.
constexpr auto kSpareStartGuard = std::chrono::seconds(30);

}  // namespace

std::uint64_t effective_timeout_ms(std::optional<std::uint64_t> requested) {
  return requested ? std::min(*requested, kMaxTimeoutMs) : kDefaultTimeoutMs;
}

std::string truncate_output(std::string text) {
  if (text.size() <= kOutputLimit) return text;
  std::size_t cut = kOutputLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(kTruncationMarker);
  return text;
}

Result<PythonRunResult> run_python(const PythonRunRequest& request, const RunnerOptions& options) {
  auto target = resolve(options);
  if (!target.ok()) return target.error();
  return run_cold(*target, request, Clock::now());
}

struct PythonRunner::Impl {
  explicit Impl(RunnerOptions o) : options(std::move(o)) {}

  // The spare's thread: starts one whenever a finished call asks for it, and ends an idle
  // spare the moment its bubblewrap or its init ends, so that nothing waits unreaped.
  void keep_spares() {
    name_this_thread("bml-code-spare");
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (wanted) {
        start_spare(lock);
        continue;
      }
      // Its own copies: a call may take the spare and close the sandbox's while this waits.
      const Sandbox* watched = spare.get();
      UniqueFd exit_fd(watched != nullptr && watched->exit_fd ? ::dup(watched->exit_fd.get()) : -1);
      UniqueFd init_fd(watched != nullptr && watched->init_fd ? ::dup(watched->init_fd.get()) : -1);
      lock.unlock();
      pollfd fds[3] = {
          {wake_fd.get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}, {init_fd.get(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
        // Cannot wait: no more spares, every call starts its own sandbox.
        lock.lock();
        stopping = true;
        break;
      }
      std::uint64_t count;
      while (::read(wake_fd.get(), &count, sizeof count) > 0) {
      }
      const bool ended = fds[1].revents != 0 || fds[2].revents != 0;
      lock.lock();
      // Calls only take the spare; only this thread puts one there, so the same address is the
      // same sandbox.
      if (ended && watched != nullptr && spare.get() == watched) {
        std::unique_ptr<Sandbox> dead = std::move(spare);
        lock.unlock();
        dead.reset();
        lock.lock();
        changed.notify_all();
      }
    }
    std::unique_ptr<Sandbox> last = std::move(spare);
    changed.notify_all();
    lock.unlock();
  }

  void start_spare(std::unique_lock<std::mutex>& lock) {
    Target target = std::move(*wanted);
    wanted.reset();
    if (spare && spare->target == target) {
      changed.notify_all();
      return;
    }
    std::unique_ptr<Sandbox> stale = std::move(spare);
    starting = true;
    lock.unlock();
    stale.reset();
    std::unique_ptr<Sandbox> fresh;
    StarterLookup lookup = StarterLookup::kFound;
    if (auto escaped = catch_escaped([&] {
          auto made = start_spare_sandbox(target, kSpareStartGuard, stop_fd.get(),
                                          options.test_proc_dir.value_or("/proc"), &lookup);
          if (made.ok()) fresh = std::move(*made);
        })) {
      log_escaped_exception("code runner", *escaped);
    }
    lock.lock();
    starting = false;
    // A spare that cannot start is not retried here: the next call starts its own and
    // reports why. Without lists of children no spare can ever be used.
    if (lookup == StarterLookup::kNoChildrenList) no_spares = true;
    if (!stopping) std::swap(spare, fresh);
    changed.notify_all();
    if (fresh) {
      lock.unlock();
      fresh.reset();
      lock.lock();
    }
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd.get(), &one, sizeof one);
  }

  const RunnerOptions options;
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<Sandbox> spare;
  std::optional<Target> wanted;  // a finished call asks for a spare for its target
  bool starting = false;
  bool stopping = false;
  bool no_spares = false;  // the kernel keeps no lists of children: a spare's starter is unseen
  UniqueFd wake_fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};  // wakes the spare's thread
  UniqueFd stop_fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};  // ends a spare's start
  std::thread keeper;                                          // started last, ended first
};

PythonRunner::PythonRunner(RunnerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  if (!impl_->wake_fd || !impl_->stop_fd) {
    impl_->stopping = true;  // no spares: every call starts its own sandbox
    return;
  }
  try {
    impl_->keeper = std::thread([impl = impl_.get()] { impl->keep_spares(); });
  } catch (const std::system_error&) {
    impl_->stopping = true;  // no spares: every call starts its own sandbox
  }
}

PythonRunner::~PythonRunner() {
  shut_down();
}

void PythonRunner::shut_down() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->wake();
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->stop_fd.get(), &one, sizeof one);
  if (impl_->keeper.joinable()) impl_->keeper.join();
}

bool PythonRunner::await_spare(std::chrono::milliseconds guard) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, guard,
                          [&] { return impl_->stopping || (!impl_->starting && !impl_->wanted); });
  return impl_->spare != nullptr;
}

Result<PythonRunResult> PythonRunner::run(const PythonRunRequest& request) {
  auto target = resolve(impl_->options);
  if (!target.ok()) return target.error();
  const auto start = Clock::now();
  std::unique_ptr<Sandbox> spare;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->spare && impl_->spare->target == *target) spare = std::move(impl_->spare);
  }
  // A spare that no longer answers, was stopped, cannot take the program or ends before it starts
  // it gives way to a sandbox of the call's own: what the spare could not do is not the call's
  // failure.
  bool gone = true;
  std::optional<Result<PythonRunResult>> result;
  if (spare && spare->usable() && release(*spare, request).ok()) {
    gone = false;
    result = drive(*spare, request, start, &gone);
  }
  spare.reset();
  if (gone) result = run_cold(*target, request, start);
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping && !impl_->no_spares) impl_->wanted = std::move(*target);
  }
  impl_->changed.notify_all();
  impl_->wake();
  return std::move(*result);
}

Json to_json(const PythonRunResult& r) {
  Json j;
  j["stdout"] = r.stdout_text;
  j["stderr"] = r.stderr_text;
  j["exitCode"] = r.exit_code ? Json(*r.exit_code) : Json(nullptr);
  j["timedOut"] = r.timed_out;
  j["durationMs"] = r.duration_ms;
  j["interpreter"] = r.interpreter;
  return j;
}

}  // namespace bml::runner
