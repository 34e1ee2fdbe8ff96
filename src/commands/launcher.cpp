#include "commands/launcher.h"
#include "commands/group.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <memory>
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

bool is_http_url(std::string_view v) {
  return v.starts_with("http://") || v.starts_with("https://");
}

// Opens `target` with the desktop and answers with the desktop's outcome. GIO launches on
// the main context, so the launch is posted there while this pool worker waits for its
// callback: the window keeps running meanwhile.
Status open_and_wait(EventSink& app, const std::string& target) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto outcome = promise->get_future();
  app.post_to_main([promise, target] {
    platform::open_with_system(target, [promise](Status st) { promise->set_value(std::move(st)); });
  });
  return outcome.get();
}

Status open_path_checked(EventSink& app, const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    return AppError::not_found("path does not exist: " + path);
  }
  // An absolute form keeps a name that starts with "-" from reading as an opener option.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return open_and_wait(app, ec ? path : absolute.string());
}

Result<Json> open_path(CommandContext& ctx, const Args& args) {
  if (auto st = open_path_checked(ctx.app, args.text("path")); !st.ok()) return st.error();
  return Json(nullptr);
}

Result<Json> launch_target(CommandContext& ctx, const Args& args) {
  const std::string& kind = args.text("kind");
  const std::optional<std::string> value = args.opt_text("value");
  if (kind == "url") {
    if (!value) return AppError::invalid("url requires a value");
    if (!is_http_url(*value)) return AppError::invalid("url must be http(s)");
    if (auto st = open_and_wait(ctx.app, *value); !st.ok()) return st.error();
    return Json(nullptr);
  }
  if (kind == "file") {
    if (!value) return AppError::invalid("file requires a path");
    if (auto st = open_path_checked(ctx.app, *value); !st.ok()) return st.error();
    return Json(nullptr);
  }
  for (const auto& k : kLaunchKinds) {
    if (k.kind != kind) continue;
    // A given value replaces the page, but only a web address is handed to the opener:
    // anything else could open a local file or start another program.
    if (value && !is_http_url(*value)) return AppError::invalid("url must be http(s)");
    const std::string target = value ? *value : std::string(k.default_page);
    if (auto st = open_and_wait(ctx.app, target); !st.ok()) return st.error();
    return Json(nullptr);
  }
  return AppError::unsupported("unknown launch kind: " + kind);
}

using namespace decl;

constexpr ArgSpec kPath[] = {{"path", Text, kReq}};
constexpr ArgSpec kLaunch[] = {{"kind", Text, kReq}, {"value", Text, kOpt}};

constexpr CommandSpec kCommands[] = {
    // Asynchronous: they answer once the desktop has, which the window must not wait for.
    {"open_path", kAsync, kPath, kNoState, open_path},
    {"launch_target", kAsync, kLaunch, kNoState, launch_target},
};

}  // namespace

std::span<const CommandSpec> launcher_commands() {
  return kCommands;
}

}  // namespace bml::commands
