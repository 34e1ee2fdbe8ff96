// The runs the application keeps going between commands, each under the id its starter chose:
// the audio run, the screen watcher, the local speech-to-text server's child process, and the
// cancel flags of running streams. A slot's lock is held only to put a run in, take it out or
// read it briefly; a run is stopped and waited for only after it has been taken out, so a run
// that is slow to stop never holds up another command. No lock of the registry is taken while
// another lock is held by it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/child_process.h"
#include "service/stream_cancel.h"

namespace bml {

// A running audio run: owns its thread; stop_and_join() sends the stop message and waits.
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  virtual void stop_and_join() = 0;
};

// A running screen watcher: owns its thread; stop_and_join() sets the stop flag and waits.
class ScreenWatcher {
 public:
  virtual ~ScreenWatcher() = default;
  virtual void stop_and_join() = 0;
};

// How a slot ends its run: ask it to stop, then wait until its thread or process has ended.
inline void stop_and_join(AudioSession& run) {
  run.stop_and_join();
}
inline void stop_and_join(ScreenWatcher& run) {
  run.stop_and_join();
}
inline void stop_and_join(platform::ChildProcess& child) {
  child.kill();
  child.wait();
}

// At most one run of one kind, stored with its run id. Safe from any thread.
template <typename Run>
class RunSlot {
 public:
  struct Entry {
    std::string run_id;
    std::unique_ptr<Run> run;
    explicit operator bool() const { return run != nullptr; }
  };

  // Stores `run` under `run_id` and hands back what the slot held, neither stopped nor waited
  // for: the caller drops or stops it after the lock is released.
  [[nodiscard]] Entry put(std::string run_id, std::unique_ptr<Run> run) {
    Entry incoming{std::move(run_id), std::move(run)};
    std::lock_guard lock(mutex_);
    std::swap(entry_, incoming);
    return incoming;
  }

  // Takes the run out; the slot is empty afterwards.
  [[nodiscard]] Entry take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entry_, Entry{});
  }

  // Takes the run out, then stops it and waits for it with the lock released. True when the
  // slot held a run.
  bool stop() {
    Entry taken = take();
    if (!taken) return false;
    stop_and_join(*taken.run);
    return true;
  }

  // The id of the run in the slot, if any.
  std::optional<std::string> run_id() const {
    std::lock_guard lock(mutex_);
    if (!entry_) return std::nullopt;
    return entry_.run_id;
  }

  // Calls `fn` with the slot's run (null when empty) under the lock: for short reads and
  // updates only, never for stopping or waiting.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(entry_.run.get());
  }

 private:
  mutable std::mutex mutex_;
  Entry entry_;  // guarded by mutex_
};

class RunRegistry final : public service::StreamCancels {
 public:
  RunSlot<AudioSession> audio;
  RunSlot<ScreenWatcher> screen_watch;
  RunSlot<platform::ChildProcess> local_stt;

  service::CancelFlag register_stream(const std::string& id) override;
  void unregister_stream(const std::string& id, const service::CancelFlag& flag) override;
  // Sets the flag registered under `id`, if any. The entry stays: its stream removes it.
  void cancel_stream(const std::string& id);
  bool has_stream(const std::string& id) const;
  std::size_t stream_count() const;

 private:
  mutable std::mutex streams_mutex_;
  std::unordered_map<std::string, service::CancelFlag> streams_;  // guarded by streams_mutex_
};

}  // namespace bml
