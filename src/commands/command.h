// The shape of one named command: its name, how it runs, its declared arguments and its
// handler. Handlers read top to bottom and return the first failure as an AppError.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "commands/args.h"
#include "base/json.h"

namespace bml {

class AppHandle;
struct AppState;

enum class CommandMode { Sync, Async };

// What a handler receives besides its arguments. `state` is never null for commands declared
// with `uses_state`; the dispatcher refuses those calls until the state is managed.
struct CommandContext {
  AppState* state;
  AppHandle& app;
  std::string window;  // label of the calling window
};

using CommandHandler = Result<Json> (*)(CommandContext& ctx, const Args& args);

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::span<const ArgSpec> args;
  bool uses_state;
  CommandHandler handler;
};

// The answer of a command module whose behaviour has not landed yet.
inline AppError not_available_yet() { return AppError::unsupported("not available yet"); }

}  // namespace bml
