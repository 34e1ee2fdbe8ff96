#include "shell/main_queue.h"

#include <glib.h>

namespace bml {

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  items_.emplace_back(std::move(fn));
  schedule_locked();
}

void MainQueue::post_event(Event event) {
  std::lock_guard lock(mutex_);
  items_.emplace_back(std::move(event));
  schedule_locked();
}

bool MainQueue::idle() {
  std::lock_guard lock(mutex_);
  return items_.empty() && !draining_;
}

void MainQueue::schedule_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  // Always deferred (never run inline), so a post from the main thread cannot re-enter.
  source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* queue = static_cast<MainQueue*>(self);
        {
          std::lock_guard lock(queue->mutex_);
          queue->source_ = 0;  // this run is the pending one, and it ends here
        }
        queue->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void MainQueue::drain() {
  std::deque<Item> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    // Drained by hand (tests, teardown): the pending idle run has nothing left to do.
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    scheduled_ = false;
    draining_ = true;
  }
  std::deque<Event> events;
  for (auto& item : batch) {
    if (auto* ev = std::get_if<Event>(&item)) {
      events.push_back(std::move(*ev));
      continue;
    }
    if (!events.empty()) {
      sink_(events);
      events.clear();
    }
    std::get<std::function<void()>>(item)();
  }
  if (!events.empty()) sink_(events);
  std::lock_guard lock(mutex_);
  draining_ = false;
}

}  // namespace bml
