/*
 * Sorts the app's own links from other text and reads the sign-in result out of them. Links arrive
 * as command-line arguments, checked one by one, or as a JSON batch, taken whole or not at all;
 * both ways end in parsed URLs that the sign-in check can read. The listener holds the first
 * launch's links as text until it is started, then hands them out once in the same batch form.
 */
#include "app/deep_links.h"

#include "base/events.h"
#include "util/utf8.h"

namespace bml {

namespace {

constexpr std::string_view kAppScheme = "brindlemark";

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_app_scheme(const Url& url) {
  const std::string& scheme = url.scheme();
  // Equal lengths also keep the index into kAppScheme within range below.
  if (scheme.size() != kAppScheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (ascii_lower(scheme[i]) != kAppScheme[i]) return false;
  }
  return true;
}

Json DeepLinkAuth::to_json() const {
  Json j = Json::object();
  // Both keys are written even when empty, so a reader finds null rather than a missing key.
  j[events::kDeepLinkAuth.key("code")] = code ? Json(*code) : Json(nullptr);
  j[events::kDeepLinkAuth.key("error")] = error ? Json(*error) : Json(nullptr);
  return j;
}

std::optional<DeepLinkAuth> sign_in_link(const Url& url) {
  if (!is_app_scheme(url)) return std::nullopt;
  // The host of a custom-scheme URL keeps its case, so "AUTH" is not the sign-in host.
  const bool by_host = url.host() && *url.host() == "auth";
  if (!by_host && url.path().find("auth") == std::string::npos) return std::nullopt;

  DeepLinkAuth auth;
  if (url.query()) {
    // Later pairs overwrite earlier ones: "error=a&error_description=b" leaves "b" in `error`. A
    // code and an error can both be set.
    for (auto& [key, value] : parse_form_urlencoded(*url.query())) {
      if (key == "code") {
        auth.code = std::move(value);
      } else if (key == "error" || key == "error_description") {
        auth.error = std::move(value);
      }
    }
  }
  // A sign-in link without a query still counts, with both fields empty.
  return auth;
}

bool any_sign_in_link(const std::vector<Url>& urls) {
  for (const auto& url : urls) {
    if (sign_in_link(url)) return true;
  }
  return false;
}

std::optional<std::vector<Url>> parse_deep_link_batch(std::string_view json_text) {
  // Strict parse: JSON white space may surround the array, nothing else may follow it.
  const Json batch = parse_untrusted_json_or_discarded(json_text);
  if (!batch.is_array()) return std::nullopt;  // also the parse-error ("discarded") value
  std::vector<Url> urls;
  urls.reserve(batch.size());
  for (const auto& element : batch) {
    if (!element.is_string()) return std::nullopt;
    auto url = Url::parse(element.get_ref<const std::string&>());
    if (!url.ok()) return std::nullopt;
    urls.push_back(std::move(url).value());
  }
  return urls;
}

LinkArg classify_link_arg(std::string_view arg) {
  // The URL parser reads bad bytes as U+FFFD, so the link is recognised before it is refused.
  auto url = Url::parse(arg);
  if (!url.ok() || !is_app_scheme(*url)) return LinkArg::Other;
  return is_valid_utf8(arg) ? LinkArg::AppLink : LinkArg::Unreadable;
}

SecondLaunch classify_second_launch(const std::vector<std::string>& args) {
  SecondLaunch launch;
  for (const auto& arg : args) {
    auto url = Url::parse(arg);
    if (!url.ok() || !is_app_scheme(*url)) continue;
    if (!is_valid_utf8(arg)) {
      ++launch.unreadable;
      continue;
    }
    launch.app_links.push_back(std::move(url).value());
  }
  // Unreadable links do not count here: a launch whose sole link was refused still brings the main
  // window forward.
  launch.show_main = launch.app_links.empty();
  return launch;
}

DeepLinkListener::DeepLinkListener(const std::vector<std::string>& launch_args) {
  for (const auto& arg : launch_args) {
    switch (classify_link_arg(arg)) {
      case LinkArg::AppLink:
        // Kept as text, not as a parsed URL, since start() packs these into a JSON array that
        // take() parses again.
        launch_links_.push_back(arg);
        break;
      case LinkArg::Unreadable:
        ++unreadable_;
        break;
      case LinkArg::Other:
        break;
    }
  }
}

std::optional<std::string> DeepLinkListener::start() {
  const bool first = !listening_;
  // Set before the links are handed out, so take() accepts the batch returned below. Later calls
  // return nullopt, which keeps the first launch's links from being delivered twice.
  listening_ = true;
  if (!first || launch_links_.empty()) return std::nullopt;
  return Json(launch_links_).dump();
}

std::optional<std::vector<Url>> DeepLinkListener::take(std::string_view batch) const {
  if (!listening_) return std::nullopt;
  return parse_deep_link_batch(batch);
}

}  // namespace bml
