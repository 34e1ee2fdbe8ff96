// The shape of one named command: its name, how it runs, its declared arguments, its handler
// and the window permission it needs. Command groups (the application's in commands/, the
// shell's services) declare arrays of these beside their handlers; the dispatcher indexes them.
// Handlers read top to bottom and return the first failure as an AppError.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/args.h"
#include "base/json.h"

namespace bml {

class AppHandle;
struct AppState;

// Deferred: started on the pool like Async, but the handler only starts the work and returns;
// the outcome is handed on later, from whatever thread learns it, so no worker waits for it.
enum class CommandMode { Sync, Async, Deferred };

// Where the dispatcher runs an async command: on the shared pool, or, for work that holds a
// thread for seconds (a child process under a time limit), on a small lane of its own, so that
// such calls cannot take every worker from the short commands.
enum class CommandLane { Shared, Long };

// What a handler receives besides its arguments. `state` is never null for commands declared
// with `uses_state`; the dispatcher refuses those calls until the state is managed.
struct CommandContext {
  AppState* state;
  AppHandle& app;
  std::string window;  // label of the calling window
};

using CommandHandler = Result<Json> (*)(CommandContext& ctx, const Args& args);

// Hands on a deferred call's outcome. Called exactly once, from any thread; it must not be
// kept past that call.
using Settle = std::function<void(Result<Json>)>;
// `args` and `ctx` live only until the handler returns: what the later work needs is copied.
using DeferredHandler = void (*)(CommandContext& ctx, const Args& args, Settle settle);

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::span<const ArgSpec> args;
  bool uses_state;
  CommandHandler handler;
  // The capability the calling window must hold, as the window capability sets name it
  // ("<service>|<command>"); empty for the application's own commands, which every bridged
  // window may call.
  std::string_view permission = {};
  CommandLane lane = CommandLane::Shared;  // async commands only
  DeferredHandler deferred = nullptr;      // deferred commands only, which have no `handler`
};

}  // namespace bml
