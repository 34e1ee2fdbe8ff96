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

#include "commands/command.h"
#include "util/json.h"

namespace boost::asio {
class thread_pool;
}

namespace bml {

// How a call ended. `Refused` carries plain text (argument decoding, state not managed);
// `Failed` carries the AppError wire record.
struct Reply {
  enum class Kind { Ok, Failed, Refused };
  Kind kind;
  Json value;        // Ok: the result; Failed: {code, message}
  std::string text;  // Refused: the refusal text

  static Reply ok(Json v) { return {Kind::Ok, std::move(v), {}}; }
  static Reply failed(const AppError& e) { return {Kind::Failed, e.to_wire(), {}}; }
  static Reply refused(std::string t) { return {Kind::Refused, nullptr, std::move(t)}; }
};

// Settles one call. Move-only; settling twice, or dropping it unsettled, is a broken invariant
// and ends the process. The callback must be safe to run on a pool worker.
class Resolver {
 public:
  using Fn = std::function<void(Reply)>;
  explicit Resolver(Fn fn) : fn_(std::move(fn)) {}
  Resolver(Resolver&& other) noexcept : fn_(std::move(other.fn_)), settled_(other.settled_) {
    other.settled_ = true;
  }
  Resolver& operator=(Resolver&&) = delete;
  Resolver(const Resolver&) = delete;
  ~Resolver();

  void settle(Reply reply);

 private:
  Fn fn_;
  bool settled_ = false;
};

struct CommandRequest {
  std::string command;
  Json payload;
  std::string window;
  Resolver resolver;
};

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
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace bml
