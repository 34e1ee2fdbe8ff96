// The one ordered road from worker threads to the GTK main thread. Items posted from any
// thread run on the main thread in posting order; adjacent event deliveries are batched so a
// burst of events costs one hop into each page.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

namespace bml {

class MainQueue {
 public:
  struct Event {
    std::string target;  // empty: every bridged window
    std::string name;
    std::string payload_json;
  };
  // Delivers a batch of consecutive events (main thread).
  using EventSink = std::function<void(std::deque<Event>&)>;

  explicit MainQueue(EventSink sink) : sink_(std::move(sink)) {}
  // Drops a pending run, so a queue that goes first is never called back.
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> fn);
  void post_event(Event event);
  // True when nothing is waiting (main thread only; lets replies skip the queue when that
  // cannot reorder them).
  bool idle();

  // Runs everything queued so far (main thread).
  void drain();

 private:
  using Item = std::variant<std::function<void()>, Event>;
  void schedule_locked();

  EventSink sink_;
  std::mutex mutex_;
  std::deque<Item> items_;  // guarded by mutex_
  bool scheduled_ = false;  // guarded by mutex_
  unsigned source_ = 0;     // guarded by mutex_; the pending idle run, 0 when none
  bool draining_ = false;   // main thread only
};

}  // namespace bml
