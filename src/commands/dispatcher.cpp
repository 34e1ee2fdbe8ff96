#include "commands/dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_table.h"
#include "util/thread_entry.h"
#include "util/thread_pool.h"

namespace bml {

namespace {

// The one exception-proof edge: JSON and file-system exceptions a handler lets through become
// their AppError kinds; anything else fails that call alone (async handlers run on pool
// workers, where an escaped exception would end the process) and is logged.
Reply call_handler(const CommandSpec& spec, CommandContext& ctx, const Json& payload) {
  std::optional<Reply> reply;
  auto escaped = catch_escaped([&] {
    try {
      Args args(payload);
      Result<Json> r = spec.handler(ctx, args);
      reply = r.ok() ? Reply::ok(std::move(r).value()) : Reply::failed(r.error());
    } catch (const nlohmann::json::exception& e) {
      reply = Reply::failed(AppError::serialization(e.what()));
    } catch (const std::filesystem::filesystem_error& e) {
      reply = Reply::failed(AppError::io(e.code().message()));
    }
  });
  if (escaped) {
    log_escaped_exception("command " + std::string(spec.name), *escaped);
    return Reply::failed(AppError::io("unexpected failure: " + *escaped));
  }
  return std::move(*reply);
}

// A deferred call's resolver, shared by the handler's Settle and the dispatcher: whichever
// comes first answers (the handler's outcome, or the failure of a handler that threw before
// handing one on); a later outcome is dropped. Work dropped unfinished (a main-thread step
// discarded at exit) answers with a failure rather than not at all.
class SharedResolver {
 public:
  explicit SharedResolver(Resolver resolver) : resolver_(std::move(resolver)) {}
  ~SharedResolver() { settle(Reply::failed(AppError::io("the call ended without an answer"))); }
  SharedResolver(const SharedResolver&) = delete;
  SharedResolver& operator=(const SharedResolver&) = delete;

  void settle(Reply reply) {
    std::unique_lock lock(mu_);
    std::optional<Resolver> first = std::exchange(resolver_, std::nullopt);
    lock.unlock();
    if (first) first->settle(std::move(reply));
  }

 private:
  std::mutex mu_;
  std::optional<Resolver> resolver_;  // guarded by mu_; empty once answered
};

// The deferred counterpart of call_handler: the same exception edge around the handler's
// start, and each outcome turned into its reply.
void call_deferred(const CommandSpec& spec, CommandContext& ctx, const Json& payload,
                   Resolver resolver) {
  auto shared = std::make_shared<SharedResolver>(std::move(resolver));
  auto escaped = catch_escaped([&] {
    try {
      Args args(payload);
      spec.deferred(ctx, args, [shared](Result<Json> r) {
        shared->settle(r.ok() ? Reply::ok(std::move(r).value()) : Reply::failed(r.error()));
      });
    } catch (const nlohmann::json::exception& e) {
      shared->settle(Reply::failed(AppError::serialization(e.what())));
    } catch (const std::filesystem::filesystem_error& e) {
      shared->settle(Reply::failed(AppError::io(e.code().message())));
    }
  });
  if (escaped) {
    log_escaped_exception("command " + std::string(spec.name), *escaped);
    shared->settle(Reply::failed(AppError::io("unexpected failure: " + *escaped)));
  }
}

// The refusal of a call from a window without the entry's permission, worded as the shell's
// own: "<service>.<command> not allowed on window \"<label>\"".
std::string permission_refusal(std::string_view permission, std::string_view window) {
  std::string text(permission);
  std::replace(text.begin(), text.end(), '|', '.');
  text += " not allowed on window \"";
  text += window;
  text += '"';
  return text;
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app, std::function<AppState*()> state, std::size_t workers,
                       CommandGroups groups, std::size_t long_workers)
    : app_(app),
      state_(std::move(state)),
      own_table_(groups.empty() ? nullptr : std::make_unique<const CommandTable>(groups)),
      table_(own_table_ ? *own_table_ : app_command_table()),
      pool_(std::make_unique<ThreadPool>(workers)),
      long_pool_(std::make_unique<ThreadPool>(long_workers)) {}

Dispatcher::~Dispatcher() {
  drain();
}

void Dispatcher::drain() {
  pool_->join();
  long_pool_->join();
}

bool Dispatcher::invoke_handler(CommandRequest& request) {
  const CommandSpec* spec = table_.find(request.command);
  if (spec == nullptr) return false;
  if (!spec->permission.empty() &&
      !(permission_check_ && permission_check_(request.window, spec->permission))) {
    request.resolver.settle(Reply::refused(permission_refusal(spec->permission, request.window)));
    return true;
  }
  if (spec->mode == CommandMode::Sync) {
    run(*spec, std::move(request));
  } else {
    ThreadPool& pool = spec->lane == CommandLane::Long ? *long_pool_ : *pool_;
    pool.post([this, spec, req = std::move(request)]() mutable { run(*spec, std::move(req)); });
  }
  return true;
}

void Dispatcher::run(const CommandSpec& spec, CommandRequest request) {
  if (auto refusal = decode_args(spec.name, spec.args, request.payload, request.repeated_keys)) {
    request.resolver.settle(Reply::refused(std::move(*refusal)));
    return;
  }
  if (!spec.permission.empty() && scope_check_) {
    if (auto refusal = scope_check_(spec.permission, request.payload)) {
      request.resolver.settle(Reply::refused(std::move(*refusal)));
      return;
    }
  }
  AppState* state = state_();
  if (spec.uses_state && state == nullptr) {
    request.resolver.settle(
        Reply::refused(invalid_args_text("state", spec.name, "state not managed yet")));
    return;
  }
  CommandContext ctx{state, app_, request.window};
  if (spec.mode == CommandMode::Deferred) {
    call_deferred(spec, ctx, request.payload, std::move(request.resolver));
    return;
  }
  request.resolver.settle(call_handler(spec, ctx, request.payload));
}

}  // namespace bml
