#include "commands/launcher.h"
#include "commands/group.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/app_handle.h"
#include "platform/opener.h"

namespace bml::commands {

namespace {

struct LaunchKind {
  std::string_view kind;
  std::string_view default_page;
};

// Pages opened when a launch kind comes without a value.
constexpr LaunchKind kLaunchKinds[] = {
    {"meet", "https://meet.google.com/new"},
    {"zoom", "https://zoom.us/join"},
    {"teams", "https://teams.microsoft.com/"},
    {"github", "https://github.com/"},
    {"linkedin", "https://www.linkedin.com/"},
    {"calendar", "https://calendar.google.com/"},
    {"chrome", "about:blank"},
};

// "10 s", or "300 ms" for a bound under a second (tests).
std::string describe_seconds(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

bool is_http_url(std::string_view v) {
  return v.starts_with("http://") || v.starts_with("https://");
}

// Opens `target` with the desktop and hands on the desktop's outcome. GIO launches on the main
// context, so the launch is posted there and its callback answers: no worker waits for a
// handler, which may take as long as it likes to answer or never do.
void open_then(EventSink& app, const std::string& target, std::function<void(Status)> done) {
  app.post_to_main([target, done = std::move(done)]() mutable {
    platform::open_with_system(target, std::move(done));
  });
}

// Settles the call with the opener's outcome.
std::function<void(Status)> settle_with(const Settle& settle) {
  return [settle](Status st) {
    settle(st.ok() ? Result<Json>(Json(nullptr)) : Result<Json>(st.error()));
  };
}

void open_and_settle(EventSink& app, const std::string& target, const Settle& settle) {
  open_then(app, target, settle_with(settle));
}

std::atomic<std::int64_t> g_path_query_bound_ms{platform::kPathQueryBound.count()};

// Opens an existing `path` in its absolute form (a name that starts with "-" then cannot read
// as an opener option). Whether it exists is asked of GIO from the main context, never of the
// file system on this worker: a path on a mount that does not answer would hold the worker for
// as long as the mount stays hung. Such a mount is given the bound, then the call fails.
void open_path_and_settle(EventSink& app, const std::string& path, const Settle& settle) {
  if (path.empty()) return settle(AppError::not_found("path does not exist: "));
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  const std::string target = ec ? path : absolute.string();
  const std::chrono::milliseconds bound(g_path_query_bound_ms.load());
  app.post_to_main([path, target, bound, settle] {
    platform::query_path_exists(
        target, bound, [path, target, bound, settle](platform::PathAnswer a) {
          switch (a) {
            case platform::PathAnswer::Exists:
              return platform::open_with_system(target, settle_with(settle));
            case platform::PathAnswer::Missing:
              return settle(AppError::not_found("path does not exist: " + path));
            case platform::PathAnswer::NoAnswer:
              return settle(AppError::launch(
                  "cannot open " + path + ": its file system did not answer within " +
                  describe_seconds(bound) +
                  " (a network or removable drive that is not responding?)"));
            case platform::PathAnswer::Cancelled:
              return settle(
                  AppError::launch("cannot open " + path + ": the application is quitting"));
          }
        });
  });
}

void open_path(CommandContext& ctx, const Args& args, Settle settle) {
  open_path_and_settle(ctx.app, args.text("path"), settle);
}

void launch_target(CommandContext& ctx, const Args& args, Settle settle) {
  const std::string& kind = args.text("kind");
  const std::optional<std::string> value = args.opt_text("value");
  if (kind == "url") {
    if (!value) return settle(AppError::invalid("url requires a value"));
    if (!is_http_url(*value)) return settle(AppError::invalid("url must be http(s)"));
    return open_and_settle(ctx.app, *value, settle);
  }
  if (kind == "file") {
    if (!value) return settle(AppError::invalid("file requires a path"));
    return open_path_and_settle(ctx.app, *value, settle);
  }
  for (const auto& k : kLaunchKinds) {
    if (k.kind != kind) continue;
    // A given value replaces the page, but only a web address is handed to the opener:
    // anything else could open a local file or start another program.
    if (value && !is_http_url(*value)) return settle(AppError::invalid("url must be http(s)"));
    return open_and_settle(ctx.app, value ? *value : std::string(k.default_page), settle);
  }
  settle(AppError::unsupported("unknown launch kind: " + kind));
}

using namespace decl;

constexpr ArgSpec kPath[] = {{"path", Text, kReq}};
constexpr ArgSpec kLaunch[] = {{"kind", Text, kReq}, {"value", Text, kOpt}};

constexpr CommandSpec kCommands[] = {
    // Deferred: they answer once the desktop has, which neither the window nor a worker waits
    // for.
    {"open_path", kDeferred, kPath, kNoState, nullptr, kNoPermission, kSharedLane, open_path},
    {"launch_target", kDeferred, kLaunch, kNoState, nullptr, kNoPermission, kSharedLane,
     launch_target},
};

}  // namespace

std::span<const CommandSpec> launcher_commands() {
  return kCommands;
}

void set_path_query_bound(std::chrono::milliseconds bound) {
  g_path_query_bound_ms = bound.count();
}

}  // namespace bml::commands
