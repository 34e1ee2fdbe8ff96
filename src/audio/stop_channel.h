// The stop channel of a run: data-less messages from the command side to the run's thread.
// The receiver waits with a deadline and tells a stop message and a closed channel (the sender
// was dropped) from a time-out. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace bml::audio {

namespace detail {
struct StopState {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;  // guarded by mu
  bool closed = false;   // guarded by mu
};
}  // namespace detail

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}
  StopSender(StopSender&&) = default;
  StopSender& operator=(StopSender&&) = delete;
  StopSender(const StopSender&) = delete;
  ~StopSender() { close(); }

  void send() { set(&detail::StopState::stopped); }
  // Closing counts as a stop for the receiver.
  void close() { set(&detail::StopState::closed); }

 private:
  void set(bool detail::StopState::*field) {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      (*s_).*field = true;
    }
    s_->cv.notify_all();
  }
  std::shared_ptr<detail::StopState> s_;
};

class StopReceiver {
 public:
  enum class Wake { Timeout, Stop, Closed };

  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}

  Wake wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_until(lock, deadline, [&] { return s_->stopped || s_->closed; });
    if (s_->stopped) return Wake::Stop;
    if (s_->closed) return Wake::Closed;
    return Wake::Timeout;
  }

 private:
  std::shared_ptr<detail::StopState> s_;
};

inline std::pair<StopSender, StopReceiver> make_stop_channel() {
  auto s = std::make_shared<detail::StopState>();
  return {StopSender(s), StopReceiver(s)};
}

}  // namespace bml::audio
