// Receives every named-command call from the pages: selects the handler by exact name, decodes
// the declared arguments, runs sync handlers on the calling (main) thread and async ones on a
// fixed worker pool, and settles each call exactly once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/call.h"
#include "commands/command.h"
#include "base/json.h"

namespace bml {

class ThreadPool;

class Dispatcher {
 public:
  // `state` returns the managed AppState or null before the setup hook has stored it.
  // `table` replaces the command table (tests only); empty means the application's own.
  Dispatcher(AppHandle& app, std::function<AppState*()> state, std::size_t workers = 8,
             std::span<const CommandSpec> table = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is a known command: the request has been taken over and will be
  // settled. False leaves `request` untouched for the shell's own "not found" refusal.
  bool invoke_handler(CommandRequest& request);

  // Waits for every async task started so far and stops the pool (teardown only).
  void drain();

 private:
  void run(const CommandSpec& spec, CommandRequest request);

  AppHandle& app_;
  std::function<AppState*()> state_;
  std::span<const CommandSpec> table_;
  std::unique_ptr<ThreadPool> pool_;
};

}  // namespace bml
