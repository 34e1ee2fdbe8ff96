// An AppHandle for tests without a display: events and posted work go to a RecordingEventSink,
// exit() records the code, the window rules are the defaults of a host without windows.
// Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/app_handle.h"
#include "fakes/recording_event_sink.h"

namespace bml::testing {

class RecordingAppHandle final : public AppHandle {
 public:
  using Event = RecordingEventSink::Event;

  explicit RecordingAppHandle(bool run_posts_inline = true) : sink_(run_posts_inline) {}

  void emit(std::string_view event, const Json& payload) override { sink_.emit(event, payload); }
  void post_to_main(std::function<void()> fn) override { sink_.post_to_main(std::move(fn)); }

  void exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code_ = code;
  }

  void run_posts_on_default_context() { sink_.run_posts_on_default_context(); }
  // Runs the queued functions in order (those they post are run too); returns how many ran.
  int run_posted() { return sink_.run_posted(); }
  std::vector<Event> events() const { return sink_.events(); }

  std::optional<int> exit_code() const {
    std::lock_guard lock(mu_);
    return exit_code_;
  }

 private:
  RecordingEventSink sink_;
  mutable std::mutex mu_;
  std::optional<int> exit_code_;  // guarded by mu_
};

}  // namespace bml::testing
