/*
 * Turns the configuration files compiled into the program into one read-only AppContext, then
 * answers lookups on it. build() loads four JSON files through config_json, converts them with the
 * parse helpers, build_policy and cors_bypass_pattern, and finally indexes the web files. The
 * first failure ends the build, so a caller gets a complete context or an error. Later queries for
 * windows, grants, scopes and files only read what build() stored, and they return pointers into
 * the context or the embedded table rather than copies.
 */
#include "shell/app_context.h"

#include <nlohmann/json.hpp>

#include "platform/minisign.h"
#include "util/base64.h"

namespace bml {

namespace {

// Lookup is by exact name and the first entry with that key decides. A parse exception becomes a
// Serialization error here, while a decompression error is passed on unchanged.
Result<nlohmann::json> config_json(std::string_view name) {
  for (const auto& f : embedded_config_files()) {
    if (f.key != name) continue;
    auto raw = decompress(f);
    if (!raw.ok()) return raw.error();
    try {
      return nlohmann::json::parse(*raw);
    } catch (const nlohmann::json::exception& e) {
      return AppError::serialization(std::string(name) + ": " + e.what());
    }
  }
  return AppError::serialization("missing configuration file " + std::string(name));
}

// Every key is mandatory: at() throws on a missing one, so the defaults in WindowConfig never fill
// a gap in the file. The exception is not caught here, so call this inside a try block as build()
// does.
WindowConfig parse_window(const nlohmann::json& j) {
  WindowConfig w;
  w.label = j.at("label").get<std::string>();
  w.page = j.at("page").get<std::string>();
  w.title = j.at("title").get<std::string>();
  w.width = j.at("width").get<int>();
  w.height = j.at("height").get<int>();
  w.min_width = j.at("minWidth").get<int>();
  w.min_height = j.at("minHeight").get<int>();
  w.center = j.at("center").get<bool>();
  w.visible = j.at("visible").get<bool>();
  w.decorations = j.at("decorations").get<bool>();
  w.transparent = j.at("transparent").get<bool>();
  w.always_on_top = j.at("alwaysOnTop").get<bool>();
  w.skip_taskbar = j.at("skipTaskbar").get<bool>();
  w.resizable = j.at("resizable").get<bool>();
  w.maximizable = j.at("maximizable").get<bool>();
  w.minimizable = j.at("minimizable").get<bool>();
  w.closable = j.at("closable").get<bool>();
  w.focus = j.at("focus").get<bool>();
  w.shadow = j.at("shadow").get<bool>();
  w.fullscreen = j.at("fullscreen").get<bool>();
  w.maximized = j.at("maximized").get<bool>();
  w.visible_on_all_workspaces = j.at("visibleOnAllWorkspaces").get<bool>();
  w.theme = j.at("theme").get<std::string>();
  return w;
}

Result<UpdaterConfig> parse_updater(const nlohmann::json& j) {
  UpdaterConfig config;
  for (const auto& e : j.at("endpoints")) {
    auto url = e.get<std::string>();
    if (!url.starts_with("https://")) {
      return AppError::serialization("updater.json: every endpoint must be an https URL");
    }
    config.endpoints.push_back(std::move(url));
  }
  if (config.endpoints.empty()) {
    return AppError::serialization("updater.json: at least one endpoint is required");
  }
  config.pubkey = j.at("pubkey").get<std::string>();
  // Decoding and parsing serve only as a check; the parsed key is dropped and the config keeps the
  // base64 text.
  auto file = base64_decode(config.pubkey);
  if (!file.bytes) return AppError::serialization("updater.json: pubkey is not base64");
  auto key = minisign::parse_public_key(*file.bytes);
  if (!key.ok()) return AppError::serialization("updater.json: " + key.error().inner());
  return config;
}

}  // namespace

std::string build_policy(const nlohmann::json& directives) {
  std::string out;
  // A JSON object iterates in key order, so directives come out sorted by name, whatever their
  // order in the file. A directive with an empty source list is written as its bare name.
  for (const auto& [name, sources] : directives.items()) {
    if (!out.empty()) out += "; ";
    out += name;
    // Appended piece by piece: `" " + text` makes GCC 12 warn (-Wrestrict) about its own
    // string code, a known false positive.
    for (const auto& s : sources) {
      out += ' ';
      out += s.get<std::string>();
    }
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view value) {
  auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == value;
  std::string_view head = pattern.substr(0, star);
  std::string_view tail = pattern.substr(star + 1);
  // The length test must come first: it keeps the subtraction below from wrapping and stops head
  // and tail from sharing characters. For "ab*ba", the value "aba" has 3 characters against the 4
  // needed and fails, while "abba" matches with the star standing for nothing.
  return value.size() >= head.size() + tail.size() && value.substr(0, head.size()) == head &&
         value.substr(value.size() - tail.size()) == tail;
}

std::optional<std::string> cors_bypass_pattern(std::string_view origin) {
  std::string_view scheme;
  for (std::string_view s : {"https://", "http://"}) {
    if (origin.starts_with(s)) scheme = s;
  }
  if (scheme.empty()) return std::nullopt;
  std::string_view host = origin.substr(scheme.size());
  if (host.ends_with(":*")) host.remove_suffix(2);
  if (host.empty() || host.find_first_of("/*:?#@ ") != std::string_view::npos) return std::nullopt;
  return std::string(scheme) + std::string(host) + "/*";
}

Result<std::shared_ptr<const AppContext>> AppContext::build() {
  auto ctx = std::make_shared<AppContext>();
  auto windows = config_json("windows.json");
  if (!windows.ok()) return windows.error();
  auto security = config_json("security.json");
  if (!security.ok()) return security.error();
  auto caps = config_json("capabilities.json");
  if (!caps.ok()) return caps.error();
  auto updater = config_json("updater.json");
  if (!updater.ok()) return updater.error();
  // The helpers and the at() and get() calls below report malformed data by throwing, so all
  // conversion has to stay inside this block.
  try {
    for (const auto& w : windows->at("windows")) ctx->windows_.push_back(parse_window(w));
    // A copy, in which the next assignment adds script-src or replaces the one from the file.
    nlohmann::json header = security->at("header");
    // Module scripts only: the pages carry no inline script, so no hashes are needed.
    header["script-src"] = nlohmann::json::array({"'self'"});
    ctx->csp_ = build_policy(header);
    std::vector<std::string> direct;
    for (const auto& o : security->at("directApiOrigins")) direct.push_back(o.get<std::string>());
#ifdef BML_TEST_BUILD
    for (const auto& o : security->at("testBuildPageConnect"))
      direct.push_back(o.get<std::string>());
#endif
    for (const auto& o : direct) {
      auto pattern = cors_bypass_pattern(o);
      if (!pattern) return AppError::serialization("security.json: not an origin: " + o);
      ctx->cors_bypass_.push_back(std::move(*pattern));
    }
    for (const auto& c : caps->at("capabilities")) {
      Capability cap;
      cap.identifier = c.at("identifier").get<std::string>();
      for (const auto& w : c.at("windows")) cap.windows.insert(w.get<std::string>());
      for (const auto& [service, cmds] : c.at("permissions").items()) {
        // The "|" separator must match the key that is_granted() assembles.
        for (const auto& cmd : cmds) cap.commands.insert(service + "|" + cmd.get<std::string>());
      }
      ctx->capabilities_.push_back(std::move(cap));
    }
    for (const auto& [key, patterns] : caps->at("scopes").items()) {
      // Creates the entry even when the pattern list is empty, so scope() can tell an empty list
      // from an absent one.
      auto& list = ctx->scopes_[key];
      for (const auto& p : patterns) list.push_back(p.get<std::string>());
    }
    auto updater_config = parse_updater(*updater);
    if (!updater_config.ok()) return updater_config.error();
    ctx->updater_ = std::move(*updater_config);
  } catch (const nlohmann::json::exception& e) {
    return AppError::serialization(e.what());
  }
  for (const auto& f : embedded_web_files()) {
    // The index holds addresses and string views, not copies, so the embedded table must outlive
    // the context. Entries without data are left out and web_file() returns null for them.
    if (f.data != nullptr) ctx->files_[f.key] = &f;
  }
  return std::shared_ptr<const AppContext>(std::move(ctx));
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

bool AppContext::is_granted(std::string_view window, std::string_view service,
                            std::string_view command) const {
  std::string key;
  key.reserve(service.size() + command.size() + 1);
  key.append(service).append("|").append(command);
  for (const auto& cap : capabilities_) {
    // Window and command must be in the same capability. If one grants "a|read" to "main" and
    // another grants "a|write" to "settings", "main" still may not use "a|write".
    if (cap.windows.contains(std::string(window)) && cap.commands.contains(key)) return true;
  }
  return false;
}

const std::vector<std::string>* AppContext::scope(std::string_view service,
                                                  std::string_view command) const {
  // Scope keys join the names with ":", unlike the "|" of grants. Null means that no scope entry
  // exists for the command.
  std::string key = std::string(service) + ":" + std::string(command);
  auto it = scopes_.find(key);
  return it == scopes_.end() ? nullptr : &it->second;
}

const EmbeddedFile* AppContext::web_file(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

}  // namespace bml
