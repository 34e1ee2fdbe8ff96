// One named call from a page and its answer: the request as the bridge hands it on, the reply
// shape every handler (command or shell service) settles with, and the one-shot resolver.
// No GTK and no command names here, so the bridge, the dispatcher and tests share it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.h"
#include "base/json.h"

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

// Longest part of a caller's name that a refusal echoes back.
inline constexpr std::size_t kEchoedNameBytes = 64;

// `name` as a refusal may echo it: whole when it is at most kEchoedNameBytes long, otherwise
// cut at a character boundary within that length and followed by "…", so a huge name sent by a
// page never comes back whole.
std::string echoed_name(std::string_view name);

// The refusal of a call whose name no command table knows: "command {name} not found".
Reply unknown_command_refusal(std::string_view name);

// Settles one call. Move-only; settling twice, or dropping it unsettled, is a broken invariant
// and ends the process. The callback must be safe to run on a pool worker, and a settled
// resolver, with everything its callback holds, may end on any thread: a worker, or whichever
// thread settled a deferred call. So the callback holds no WebKit, JSC or GTK object (those live
// and end on the main thread only); it hands the outcome to the main thread, and whatever of the
// web engine it needs goes there with it.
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
  // The keys the payload's text gave more than once (the payload keeps the last value of
  // each), their objects' pointers relative to the payload.
  std::vector<RepeatedKey> repeated_keys = {};
};

}  // namespace bml
