#include "commands/app.h"
#include "commands/group.h"
#include "commands/settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string_view>

#include "base/app_handle.h"
#include "config/app_identity.h"
#include "platform/opener.h"
#include "state/app_state.h"
#include "store/setting_keys.h"
#include "store/settings.h"
#include "util/utf8.h"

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

std::string path_text(const std::filesystem::path& p) {
  return utf8_lossy(p.string());
}

Result<Json> app_info(CommandContext& ctx, const Args&) {
  Json info;
  info["version"] = std::string(kVersion);
  info["dataDir"] = path_text(ctx.state->data_dir);
  info["dbPath"] = path_text(ctx.state->db_path);
  // The Secret Service keeps the master key in the user's keyring, not in hardware.
  info["secretsHardwareBacked"] = false;
  info["secretsBackend"] = "Secret Service (AES-256-GCM)";
  info["platform"] = "linux";
  info["captureProtectionAvailable"] = ctx.app.capture_protection_available();
  return info;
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

Result<Json> screen_capture_set_hidden(CommandContext& ctx, const Args& args) {
  const bool hidden = args.boolean("hidden");
  const std::string_view stored = hidden ? "1" : "0";
  if (auto st = store::settings_set(ctx.state->db, setting_keys::kCaptureHidden, stored);
      !st.ok()) {
    return st.error();
  }
  emit_setting_changed(ctx.app, ctx.window, setting_keys::kCaptureHidden, stored);
  ctx.app.set_capture_hidden("main", hidden);
  ctx.app.set_capture_hidden("assistant", true);
  return Json(nullptr);
}

using namespace decl;

constexpr ArgSpec kPath[] = {{"path", Text, kReq}};
constexpr ArgSpec kLaunch[] = {{"kind", Text, kReq}, {"value", Text, kOpt}};
constexpr ArgSpec kHidden[] = {{"hidden", Boolean, kReq}};

constexpr CommandSpec kCommands[] = {
    {"app_info", kSync, kNoArgs, kState, app_info},
    // Asynchronous: they answer once the desktop has, which the window must not wait for.
    {"open_path", kAsync, kPath, kNoState, open_path},
    {"launch_target", kAsync, kLaunch, kNoState, launch_target},
    {"screen_capture_set_hidden", kSync, kHidden, kState, screen_capture_set_hidden},
};

}  // namespace

std::span<const CommandSpec> app_commands() {
  return kCommands;
}

}  // namespace bml::commands
