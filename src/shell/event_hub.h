// The event hub: events from any thread reach the bridged pages in the order they were handed
// over, interleaved correctly with command replies and posted work, one hop into each page per
// burst (the main queue batches adjacent events). Delivery passes the batch as an argument of
// window.__BML__.deliver; a page gets only the events addressed to all or to its label.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/main_queue.h"

namespace bml {

class WebView;

// The JSON batch [[name, payload], ...] of the events in `events` that window `label` gets, or
// none when it gets none of them.
std::optional<std::string> event_batch_for(std::string_view label,
                                           const std::deque<MainQueue::Event>& events);

class EventHub {
 public:
  // Calls its argument with the label and view of every window that has the bridge.
  using BridgedViews =
      std::function<void(const std::function<void(const std::string& label, WebView& view)>&)>;

  explicit EventHub(BridgedViews views);
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Any thread.
  void emit(std::string_view event, const Json& payload);
  void emit_to(std::string_view target, std::string_view event, const Json& payload);
  void post(std::function<void()> fn) { queue_.post(std::move(fn)); }

  // Runs `fn` after everything handed over before it: at once when that is already the case
  // (on the main thread with nothing queued), else through the queue.
  void in_order(std::function<void()> fn);

  // Delivers one batch of events (main thread; the queue calls it).
  void deliver(std::deque<MainQueue::Event>& events);

  // Runs what is queued (main thread; for tests and teardown).
  void drain() { queue_.drain(); }

 private:
  BridgedViews views_;
  MainQueue queue_;
};

}  // namespace bml
