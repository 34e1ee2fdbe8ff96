// Where work off the pages reports back: events to the pages and work for the main thread.
// Capture loops, speech sessions, downloads and watchers need no more of the running
// application than this; app/app_host.* implements it over the shell, tests record it.
#pragma once

#include <functional>
#include <string_view>

#include "base/json.h"

namespace bml {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Broadcasts `event` to every window that has the bridge. Callable from any thread; events
  // and command results reach the pages in the order they were handed over.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Runs `fn` on the main thread after everything posted before it.
  virtual void post_to_main(std::function<void()> fn) = 0;
};

}  // namespace bml
