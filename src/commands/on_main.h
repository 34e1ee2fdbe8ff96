// Runs window work from an async command on the main thread and waits for its outcome. Only
// pool workers may call it: the main thread would wait for itself.
#pragma once

#include <future>
#include <utility>

#include "base/event_sink.h"

namespace bml {

template <typename Fn>
auto run_on_main(EventSink& app, Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  app.post_to_main([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
  return future.get();
}

}  // namespace bml
