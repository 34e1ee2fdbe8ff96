/*
 * Keeps a single in-app browser window, which the functions look up in the shell by its label, so
 * no window pointer is held between calls. Showing a page builds a spec and opens the window, or
 * steers the existing one to the new address. Hiding or closing without a window does nothing.
 */
#include "app/browser_window.h"

#include <filesystem>

#include "shell/shell.h"

namespace bml {

namespace {

constexpr const char* kBrowserTitle = "Brindlemark — Browser";
constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

}  // namespace

// Shows just the last path component: "/tmp/a.pdf" gives "Saved a.pdf — Brindlemark — Browser". On
// failure `path` is unused.
std::string browser_download_title(bool saved, const std::string& path, const std::string& error) {
  if (saved) {
    return "Saved " + std::filesystem::path(path).filename().string() + " — " + kBrowserTitle;
  }
  return "Download failed: " + error + " — " + kBrowserTitle;
}

PageWindowSpec browser_window_spec(Shell& shell, const std::string& url) {
  PageWindowSpec spec;
  spec.label = kBrowserLabel;
  spec.title = kBrowserTitle;
  spec.url = url;
  spec.width = 1000;
  spec.height = 860;
  spec.min_width = 420;
  spec.min_height = 420;
  spec.profile.data_dir = shell.options().data_dir + "/inapp-browser";
  spec.profile.cache_dir = shell.options().cache_dir + "/inapp-browser";
  spec.profile.user_agent = kBrowserUserAgent;
  // May run long after this function has returned and holds the shell by reference, so the shell
  // must outlive the window.
  spec.on_download = [&shell = const_cast<Shell&>(shell)](WindowEntry& w,
                                                          const DownloadOutcome& o) {
    shell.set_title(w, browser_download_title(o.saved, o.path, o.error));
  };
  return spec;
}

Status show_browser(Shell& shell, const std::string& url, bool protect) {
  WindowEntry* w = shell.window(kBrowserLabel);
  if (w == nullptr) {
    WindowEntry& created = shell.open_page_window(browser_window_spec(shell, url));
    // A new window is protected whatever `protect` says, before it is given the focus.
    shell.set_capture_hidden(created, true);
    shell.focus(created);
    return ok_status();
  }
  shell.navigate(*w, url);
  shell.show(*w);
  shell.focus(*w);
  // With `protect` false, an existing window keeps its current capture setting.
  if (protect) shell.set_capture_hidden(*w, true);
  return ok_status();
}

bool has_browser(Shell& shell) {
  return shell.window(kBrowserLabel) != nullptr;
}

Status set_browser_visible(Shell& shell, bool visible) {
  WindowEntry* w = shell.window(kBrowserLabel);
  if (w == nullptr) return ok_status();
  if (visible) {
    shell.show(*w);
    shell.focus(*w);
  } else {
    shell.hide(*w);
  }
  return ok_status();
}

void close_browser(Shell& shell) {
  if (WindowEntry* w = shell.window(kBrowserLabel)) shell.close(*w);
}

}  // namespace bml
