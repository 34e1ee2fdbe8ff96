/*
 * Drives the in-app browser window through the application handle. Opening and navigating share
 * one path that normalizes the address, moves to the main thread and shows the window. They differ
 * only in whether capture protection is applied again. Showing, hiding and closing are synchronous
 * and call the handle directly on the invoking thread.
 */
#include "commands/browser.h"
#include "commands/group.h"

#include "base/app_handle.h"
#include "commands/on_main.h"
#include "util/url.h"

namespace bml::commands {

namespace {

// Creates the window at `url` when there is none; otherwise navigates, shows and focuses it,
// applying capture protection again only when `protect` is set.
Result<Json> show_url(CommandContext& ctx, const std::string& text, bool protect) {
  // An address that does not normalize returns here, before any window is created or touched.
  auto url = normalize_browser_url(text);
  if (!url.ok()) return url.error();
  const std::string href = url->href();
  // Async handlers run on a pool worker, but window calls belong on the main thread. The step
  // copies href and protect yet holds ctx by reference, so it must not run after this function has
  // returned.
  Status st =
      run_on_main(ctx.app, [&ctx, href, protect] { return ctx.app.show_browser(href, protect); });
  if (!st.ok()) return st.error();
  return Json(nullptr);
}

Result<Json> browser_open(CommandContext& ctx, const Args& args) {
  return show_url(ctx, args.text("url"), true);
}

Result<Json> browser_navigate(CommandContext& ctx, const Args& args) {
  return show_url(ctx, args.text("url"), false);
}

Result<Json> browser_set_visible(CommandContext& ctx, const Args& args) {
  if (auto st = ctx.app.set_browser_visible(args.boolean("visible")); !st.ok()) return st.error();
  return Json(nullptr);
}

Result<Json> browser_close(CommandContext& ctx, const Args&) {
  ctx.app.close_browser();
  return Json(nullptr);
}

using namespace decl;

constexpr ArgSpec kUrl[] = {{"url", Text, kReq}};
constexpr ArgSpec kVisible[] = {{"visible", Boolean, kReq}};

constexpr CommandSpec kCommands[] = {
    {"browser_open", kAsync, kUrl, kNoState, browser_open},
    {"browser_navigate", kAsync, kUrl, kNoState, browser_navigate},
    {"browser_set_visible", kSync, kVisible, kNoState, browser_set_visible},
    {"browser_close", kSync, kNoArgs, kNoState, browser_close},
};

}  // namespace

std::span<const CommandSpec> browser_commands() {
  return kCommands;
}

}  // namespace bml::commands
