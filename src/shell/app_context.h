// The compiled-in application context: window definitions, the content security policy sent
// with every page, the per-window capabilities and the embedded web files. Built once before
// the event loop starts and read-only afterwards, so any thread may read it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "shell/embedded_files.h"

namespace bml {

struct WindowConfig {
  std::string label;
  std::string page;  // path under app://localhost/
  std::string title;
  int width = 800, height = 600, min_width = 0, min_height = 0;
  bool center = false, visible = false, decorations = true, transparent = false;
  bool always_on_top = false, skip_taskbar = false, resizable = true, maximizable = true;
  bool minimizable = true, closable = true, focus = true, shadow = true, fullscreen = false;
  bool maximized = false, visible_on_all_workspaces = false;
  std::string theme;  // "dark" or "system"
};

// The self-updater's compiled settings. Both are checked when the context is built.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // update manifest URLs, tried in order; https only
  std::string pubkey;                  // base64 of a minisign public-key file
};

struct Capability {
  std::string identifier;
  std::set<std::string> windows;
  std::set<std::string> commands;  // "service|command"
};

class AppContext {
 public:
  // Parses the embedded configuration and indexes the embedded web files. Fails with
  // Serialization when a configuration file is missing or malformed (an updater endpoint that
  // is not https or a public key that is not a minisign key counts as malformed).
  static Result<std::shared_ptr<const AppContext>> build();

  const std::vector<WindowConfig>& windows() const { return windows_; }
  const WindowConfig* window(std::string_view label) const;
  const std::vector<Capability>& capabilities() const { return capabilities_; }

  // The compiled policy, as sent in the Content-Security-Policy header of every page.
  const std::string& content_security_policy() const { return csp_; }

  // True when a capability that applies to `window` grants `service|command`.
  bool is_granted(std::string_view window, std::string_view service,
                  std::string_view command) const;
  // URL patterns ("https://*") a scoped command accepts; empty when unscoped.
  const std::vector<std::string>* scope(std::string_view service, std::string_view command) const;

  const UpdaterConfig& updater() const { return updater_; }

  // URL patterns ("https://api.example.com/*") of the APIs the pages call themselves, which the
  // app's windows may reach without CORS; test builds add the loopback stand-ins.
  const std::vector<std::string>& cors_bypass() const { return cors_bypass_; }

  // The embedded file for a request path ("/index.html"), or null.
  const EmbeddedFile* web_file(std::string_view path) const;

 private:
  std::vector<WindowConfig> windows_;
  std::vector<Capability> capabilities_;
  std::map<std::string, std::vector<std::string>, std::less<>> scopes_;
  std::map<std::string_view, const EmbeddedFile*, std::less<>> files_;
  std::string csp_;
  UpdaterConfig updater_;
  std::vector<std::string> cors_bypass_;
};

// Matches `value` against a pattern whose only wildcard is a trailing or inner "*".
bool glob_match(std::string_view pattern, std::string_view value);

// The web view URL pattern of an origin ("https://host" or "http://host:*" -> "scheme://host/*",
// the pattern matching every port); nullopt for anything else (a path, a wildcard host).
std::optional<std::string> cors_bypass_pattern(std::string_view origin);

// The policy string of one directive table: "default-src 'self'; img-src 'self' data:".
std::string build_policy(const nlohmann::json& directives);

}  // namespace bml
