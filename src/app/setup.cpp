/*
 * Finds the user's directories from the environment and brings the application up in a fixed
 * order: private directories, link listener, database, state, windows, tray, hotkeys. The first
 * step that fails returns its error, and whatever was stored in the AppRuntime before it stays
 * there. Later steps lean on earlier ones: the windows need the stored capture setting, which is
 * read through the state handed to the shell.
 */
#include "app/setup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "app/app_runtime.h"
#include "app/deep_links.h"
#include "app/links.h"
#include "app/tray.h"
#include "app/windows.h"
#include "config/app_identity.h"
#include "platform/linux/secret_service_key_store.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "store/migrations.h"

namespace bml {

namespace {

// A variable counts only when it holds an absolute path; an unset, empty or relative one falls
// through to HOME. With XDG_DATA_HOME=data and HOME=/home/u the base is /home/u/.local/share. An
// empty result tells the caller that neither was usable.
std::filesystem::path xdg_dir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  std::filesystem::path base;
  if (v != nullptr && *v == '/') {
    base = v;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::filesystem::path(home) / fallback;
  } else {
    return {};
  }
  return base / std::string(kAppIdentifier);
}

// Private to the user: the directory holds the database with the CV and every answer.
Status make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::io(dir.string() + ": " + ec.message());
  // create_directories leaves the mode of an existing directory alone and gives new ones a default
  // mode, so the mode is set here in both cases. Parents created on the way keep theirs.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return AppError::io(dir.string() + ": " + std::generic_category().message(errno));
  }
  return ok_status();
}

}  // namespace

std::filesystem::path resolve_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path resolve_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Status setup_app(std::span<const Hotkey> hotkeys, AppRuntime& app) {
  Shell& shell = *app.shell;
  const std::filesystem::path data_dir = resolve_data_dir();
  if (data_dir.empty()) return AppError::io("no data directory: neither XDG_DATA_HOME nor HOME");
  if (auto st = make_private_dir(data_dir); !st.ok()) return st;
  if (auto st = make_private_dir(data_dir / "files"); !st.ok()) return st;

  start_deep_link_listener(shell, *app.links);
  const std::filesystem::path db_path = data_dir / "brindlemark.db";
  auto db = store::open_app_database(db_path);
  if (!db.ok()) return db.error();

  app.state = std::make_unique<AppState>(
      std::move(db).value(), data_dir, db_path,
      platform::make_secret_service_key_store(std::string(kAppIdentifier)));
  // The shell gets a plain pointer while app.state stays the owner. This must come before
  // read_capture_hidden below, which answers true without looking at the database when there is no
  // state.
  shell.manage(app.state.get());

  const bool main_hidden = read_capture_hidden(shell);
  // The overlay is hidden from capture whatever the setting says. For the main window the flag is
  // set before show(), so that it does not appear on screen unprotected first.
  if (WindowEntry* overlay = shell.window("assistant")) shell.set_capture_hidden(*overlay, true);
  if (WindowEntry* main = shell.window("main")) {
    shell.set_capture_hidden(*main, main_hidden);
    shell.show(*main);
    shell.focus(*main);
  }

  // The handlers reach the shell through the run's objects, which outlive the tray and the
  // hotkeys.
  AppRuntime* rt = &app;
  auto tray = build_tray({[rt](std::string_view id) { on_tray_menu_event(*rt->shell, id); },
                          [rt](TrayIconEvent e) { on_tray_icon_event(*rt->shell, e); }},
                         (resolve_cache_dir() / "tray").string());
  // A tray that cannot be built ends the set-up with the main window already showing, but without
  // its close handling and without hotkeys.
  if (!tray.ok()) return tray.error();
  app.tray = std::move(tray).value();
  set_up_main_window_exits(shell);

  app.hotkeys =
      std::make_unique<GlobalHotkeys>([rt](const Hotkey& h) { on_global_shortcut(*rt->shell, h); });
  app.hotkeys->register_hotkeys(hotkeys);
  return ok_status();
}

void on_run_event_exit(Shell& shell) {
  AppState* state = shell.state();
  // There is no state when set-up failed before the database was open, and then there is no server
  // to stop.
  if (state == nullptr) return;
  state->runs.local_stt.stop();
}

}  // namespace bml
