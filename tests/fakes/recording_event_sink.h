// An EventSink for tests without a display: emit() records events, post_to_main() runs the
// function at once, queues it for run_posted(), or (once run_posts_on_default_context() was
// called, for a test whose GLib default context runs on a thread of its own, fakes/
// main_loop_thread.h) hands it to that context, as the application's main loop would. Thread-safe.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.h"

namespace bml::testing {

class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  explicit RecordingEventSink(bool run_posts_inline = true) : inline_(run_posts_inline) {}

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
  }

  void post_to_main(std::function<void()> fn) override {
    if (on_default_context_) {
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(std::move(fn)),
          +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      return;
    }
    if (inline_) {
      fn();
      return;
    }
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
  }

  // From here on posted work runs where GIO answers it: on the default main context.
  void run_posts_on_default_context() { on_default_context_ = true; }

  // Runs the queued functions in order (those they post are run too); returns how many ran.
  int run_posted() {
    int n = 0;
    while (true) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (posted_.empty()) return n;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++n;
    }
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  const bool inline_;
  std::atomic<bool> on_default_context_{false};
  mutable std::mutex mu_;
  std::vector<Event> events_;                 // guarded by mu_
  std::deque<std::function<void()>> posted_;  // guarded by mu_
};

}  // namespace bml::testing
