#include "app/links.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/deep_links.h"
#include "app/scheme_registration.h"
#include "app/windows.h"
#include "base/app_handle.h"
#include "base/events.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "util/url.h"
#include "util/utf8.h"

namespace bml {

namespace {

// A link is refused whole rather than acted on with replaced text; its bytes are not written
// out (a sign-in code is a secret of its own).
void log_unreadable_links(std::size_t count) {
  if (count == 0) return;
  std::fprintf(stderr, "Brindlemark Lab: refused %zu link%s that %s not valid UTF-8\n", count,
               count == 1 ? "" : "s", count == 1 ? "is" : "are");
}

// Registers the scheme with the desktop (the .desktop entry and the default-handler line).
void register_scheme_handler() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if ((data == nullptr || *data != '/') && (home == nullptr || *home != '/')) return;
  const std::filesystem::path data_dir =
      data != nullptr && *data == '/' ? data : std::filesystem::path(home) / ".local/share";
  const std::filesystem::path config_dir =
      config != nullptr && *config == '/' ? config : std::filesystem::path(home) / ".config";
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  if (auto st = register_scheme_handler_files(data_dir, config_dir, exe); !st.ok()) {
    std::fprintf(stderr, "Brindlemark Lab: cannot register the link handler: %s\n",
                 st.error().inner().c_str());
  }
}

}  // namespace

std::unique_ptr<DeepLinkListener> register_deep_link_service(
    const std::vector<std::string>& launch_args) {
  auto links = std::make_unique<DeepLinkListener>(launch_args);
  log_unreadable_links(links->unreadable());
  register_scheme_handler();
  return links;
}

namespace {

// The first launch's links, or null without any.
Result<Json> deep_link_get_current(CommandContext& ctx, const Args&) {
  std::vector<std::string> links = ctx.app.launch_links();
  if (links.empty()) return Json(nullptr);
  return Json(std::move(links));
}

constexpr CommandSpec kDeepLinkCommands[] = {
    {"plugin:deep-link|get_current",
     CommandMode::Sync,
     {},
     false,
     deep_link_get_current,
     "deep-link|get_current"},
};

}  // namespace

std::span<const CommandSpec> deep_link_service_commands() {
  return kDeepLinkCommands;
}

void start_deep_link_listener(Shell& shell, DeepLinkListener& links) {
  // The first launch's own links follow the rest of the setup, once the state exists.
  if (auto batch = links.start()) {
    shell.post_to_main(
        [&shell, &links, batch = std::move(*batch)] { on_deep_link_urls(shell, links, batch); });
  }
}

void on_deep_link_urls(Shell& shell, const DeepLinkListener& links, const std::string& payload) {
  auto urls = links.take(payload);
  if (!urls) return;
  handle_auth_deep_links(shell, *urls);
}

void handle_auth_deep_links(Shell& shell, const std::vector<Url>& urls) {
  for (const auto& url : urls) {
    auto link = sign_in_link(url);
    if (!link) continue;
    show_main_window(shell);
    shell.emit(events::kDeepLinkAuth, link->to_json());
  }
}

namespace {

// The main window takes the launch's startup id before anything shows it. Only for launches
// that show it: an id that carries just a timestamp raises the window by itself.
void pass_startup_id(Shell& shell, const std::string& startup_id) {
  if (WindowEntry* main = shell.window("main")) set_startup_id(*main, startup_id);
}

}  // namespace

void on_second_instance(Shell& shell, std::vector<std::string> args, std::string /*cwd*/,
                        std::string startup_id) {
  SecondLaunch launch = classify_second_launch(args);
  log_unreadable_links(launch.unreadable);
  shell.post_to_main([&shell, launch = std::move(launch), startup_id = std::move(startup_id)] {
    if (!launch.app_links.empty()) {
      if (any_sign_in_link(launch.app_links)) pass_startup_id(shell, startup_id);
      handle_auth_deep_links(shell, launch.app_links);
    } else if (launch.show_main) {
      pass_startup_id(shell, startup_id);
      show_main_window(shell);
    }
  });
}

void on_opened_urls(Shell& shell, const DeepLinkListener& links,
                    const std::vector<std::string>& urls, std::string startup_id) {
  // A batch holding a URL that cannot be read is dropped whole, like any malformed batch.
  const auto unreadable = static_cast<std::size_t>(std::count_if(
      urls.begin(), urls.end(), [](const std::string& u) { return !is_valid_utf8(u); }));
  if (unreadable != 0) {
    log_unreadable_links(unreadable);
    return;
  }
  shell.post_to_main(
      [&shell, &links, payload = Json(urls).dump(), startup_id = std::move(startup_id)] {
        auto batch = links.take(payload);
        if (!batch) return;
        if (any_sign_in_link(*batch)) pass_startup_id(shell, startup_id);
        handle_auth_deep_links(shell, *batch);
      });
}

void on_activated(Shell& shell, std::string startup_id) {
  shell.post_to_main([&shell, startup_id = std::move(startup_id)] {
    pass_startup_id(shell, startup_id);
    show_main_window(shell);
  });
}

}  // namespace bml
