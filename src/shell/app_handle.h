// What command handlers and start-up code may ask of the running shell, without naming GTK.
// The GTK implementation lives in shell/gtk_app.*; tests use a recording fake.
#pragma once

#include <functional>
#include <string_view>

#include "util/json.h"

namespace bml {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts `event` to every window that has the bridge. Callable from any thread; events
  // and command results reach the pages in the order they were handed over.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Runs `fn` on the main thread after everything posted before it.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Orderly exit: the loop's exit event runs, then the process ends with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace bml
