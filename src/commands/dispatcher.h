// Receives every named-command call from the pages: selects the handler by exact name, checks
// the calling window's permission for entries that name one, decodes the declared arguments,
// runs sync handlers on the calling (main) thread and async ones on a fixed worker pool (those
// of the long lane on a smaller pool of their own), starts deferred ones on the pool and lets
// them answer later without a worker, and settles each call exactly once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/call.h"
#include "base/command.h"
#include "base/json.h"
#include "commands/command_table.h"

namespace bml {

class ThreadPool;

// Whether `window` holds `permission` (a CommandSpec's capability id).
using PermissionCheck = std::function<bool(std::string_view window, std::string_view permission)>;
// For an entry that names a permission, whether its decoded arguments lie inside the scope
// the capability sets give that permission: the refusal text, or nullopt.
using ScopeCheck =
    std::function<std::optional<std::string>(std::string_view permission, const Json& payload)>;

class Dispatcher {
 public:
  // `state` returns the managed AppState or null before the setup hook has stored it.
  // `groups` are the command groups to serve; empty means the application's own. The table is
  // built here, so a name declared twice ends the process at start-up. `long_workers` bounds
  // how many long-lane calls run at once; later ones wait in that lane's queue.
  Dispatcher(AppHandle& app, std::function<AppState*()> state, std::size_t workers = 8,
             CommandGroups groups = {}, std::size_t long_workers = kLongWorkers);

  static constexpr std::size_t kLongWorkers = 4;
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is a known command: the request has been taken over and will be
  // settled. False leaves `request` untouched for the shell's own "not found" refusal.
  bool invoke_handler(CommandRequest& request);

  // Decides the calls of entries that name a permission; without one they are all refused.
  // Set before the first call (not synchronised with calls in flight).
  void set_permission_check(PermissionCheck check) { permission_check_ = std::move(check); }
  // Asked after the arguments decode; without one no scope applies. Set before the first call.
  void set_scope_check(ScopeCheck check) { scope_check_ = std::move(check); }

  // Waits for every async task started so far and stops the pool (teardown only).
  void drain();

 private:
  void run(const CommandSpec& spec, CommandRequest request);

  AppHandle& app_;
  std::function<AppState*()> state_;
  std::unique_ptr<const CommandTable> own_table_;  // null when serving the application's own
  const CommandTable& table_;
  PermissionCheck permission_check_;
  ScopeCheck scope_check_;
  std::unique_ptr<ThreadPool> pool_;
  std::unique_ptr<ThreadPool> long_pool_;
};

}  // namespace bml
