#include "commands/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "commands/command_table.h"
#include "util/thread_pool.h"

namespace bml {

namespace {

// The one exception-proof edge: JSON and file-system exceptions a handler lets through become
// their AppError kinds; anything else is a broken invariant.
Reply call_handler(const CommandSpec& spec, CommandContext& ctx, const Json& payload) {
  try {
    Args args(payload);
    Result<Json> r = spec.handler(ctx, args);
    return r.ok() ? Reply::ok(std::move(r).value()) : Reply::failed(r.error());
  } catch (const nlohmann::json::exception& e) {
    return Reply::failed(AppError::serialization(e.what()));
  } catch (const std::filesystem::filesystem_error& e) {
    return Reply::failed(AppError::io(e.code().message()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command %.*s: unexpected exception: %s\n",
                 static_cast<int>(spec.name.size()), spec.name.data(), e.what());
    std::abort();
  }
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app, std::function<AppState*()> state, std::size_t workers,
                       std::span<const CommandSpec> table)
    : app_(app),
      state_(std::move(state)),
      table_(table),
      pool_(std::make_unique<ThreadPool>(workers)) {}

Dispatcher::~Dispatcher() { drain(); }

void Dispatcher::drain() { pool_->join(); }

bool Dispatcher::invoke_handler(CommandRequest& request) {
  const CommandSpec* spec = nullptr;
  if (table_.empty()) {
    spec = find_command(request.command);
  } else {
    for (const auto& s : table_) {
      if (s.name == request.command) spec = &s;
    }
  }
  if (spec == nullptr) return false;
  if (spec->mode == CommandMode::Sync) {
    run(*spec, std::move(request));
  } else {
    pool_->post([this, spec, req = std::move(request)]() mutable { run(*spec, std::move(req)); });
  }
  return true;
}

void Dispatcher::run(const CommandSpec& spec, CommandRequest request) {
  if (auto refusal = decode_args(spec.name, spec.args, request.payload)) {
    request.resolver.settle(Reply::refused(std::move(*refusal)));
    return;
  }
  AppState* state = state_();
  if (spec.uses_state && state == nullptr) {
    request.resolver.settle(
        Reply::refused(invalid_args_text("state", spec.name, "state not managed yet")));
    return;
  }
  CommandContext ctx{state, app_, request.window};
  request.resolver.settle(call_handler(spec, ctx, request.payload));
}

}  // namespace bml
