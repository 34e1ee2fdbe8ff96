/*
 * Puts events and posted functions into one MainQueue and turns each run of adjacent events into
 * one JSON batch per window. Payloads become text on the calling thread, so the queue holds no
 * Json.
 */
#include "shell/event_hub.h"

#include <glib.h>

#include "shell/web_view.h"

namespace bml {

namespace {

// Invalid UTF-8 is replaced, where a plain dump() would throw.
std::string dump_payload(const Json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> event_batch_for(std::string_view label,
                                           const std::deque<MainQueue::Event>& events) {
  std::string batch = "[";
  for (const auto& e : events) {
    if (!e.target.empty() && e.target != label) continue;
    if (batch.size() > 1) batch += ',';
    batch += '[';
    batch +=
        nlohmann::json(e.name).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    batch += ',';
    batch += e.payload_json;
    batch += ']';
  }
  // Only the opening bracket means no event matched, and the page is not called.
  if (batch.size() == 1) return std::nullopt;
  batch += ']';
  return batch;
}

EventHub::EventHub(BridgedViews views)
    : views_(std::move(views)), queue_([this](std::deque<MainQueue::Event>& e) { deliver(e); }) {}

void EventHub::emit(std::string_view event, const Json& payload) {
  queue_.post_event({"", std::string(event), dump_payload(payload)});
}

void EventHub::emit_to(std::string_view target, std::string_view event, const Json& payload) {
  queue_.post_event({std::string(target), std::string(event), dump_payload(payload)});
}

void EventHub::in_order(std::function<void()> fn) {
  // The thread check comes first because idle() is for the main thread only. During a drain idle()
  // is false, so fn waits behind the batch being run.
  if (g_main_context_is_owner(g_main_context_default()) && queue_.idle()) {
    fn();
  } else {
    queue_.post(std::move(fn));
  }
}

void EventHub::deliver(std::deque<MainQueue::Event>& events) {
  views_([&events](const std::string& label, WebView& view) {
    if (auto batch = event_batch_for(label, events)) view.deliver_events(*batch);
  });
}

}  // namespace bml
