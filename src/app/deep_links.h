// What the application's own "brindlemark:" links mean: which parsed URLs belong to the app,
// which of them are sign-in links and what they carry, how a batch of opened links is read,
// and what a second launch's arguments ask for, and the listener's state for one run. The
// functions are pure and safe from any thread; DeepLinkListener is main thread only. Showing
// windows and emitting events is the caller's part.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "util/url.h"

namespace bml {

// True when the URL's scheme is "brindlemark" (ASCII case-insensitive, exactly 11 characters).
bool is_app_scheme(const Url& url);

// The payload of "deep-link:auth".
struct DeepLinkAuth {
  std::optional<std::string> code;
  std::optional<std::string> error;

  // {"code": text or null, "error": text or null}, in that order.
  Json to_json() const;

  bool operator==(const DeepLinkAuth&) const = default;
};

// The sign-in result a URL carries, or nullopt when it is not an app link or not a sign-in
// link. A sign-in link has the host "auth" exactly (case-sensitive), or else "auth" somewhere
// in its encoded path. From the query, read as form data: the last "code" wins; "error" and
// "error_description" fill one slot, the later of them winning; other keys are ignored.
std::optional<DeepLinkAuth> sign_in_link(const Url& url);

// True when any of `urls` is a sign-in link.
bool any_sign_in_link(const std::vector<Url>& urls);

// The URLs of a batch of opened links, given as the text of a JSON array of URL strings with
// optional JSON white space around it. Nullopt, so that the whole batch is dropped, when the
// text is not exactly such an array or any element is not a string holding an absolute URL.
// The URLs are in array order, of every scheme.
std::optional<std::vector<Url>> parse_deep_link_batch(std::string_view json_text);

// What one command-line argument is: an app-scheme link, an app-scheme link that cannot be
// read because it is not valid UTF-8 (refused, never acted on with replaced text), or anything
// else (not an absolute URL, or of another scheme).
enum class LinkArg { AppLink, Unreadable, Other };
LinkArg classify_link_arg(std::string_view arg);

// What a second launch asks for.
struct SecondLaunch {
  std::vector<Url> app_links;  // its app-scheme URLs, in argument order
  std::size_t unreadable = 0;  // app-scheme arguments refused as not valid UTF-8
  bool show_main = false;      // true when it carries none: just bring the main window forward
};

// Reads a second launch's arguments (the program path first): every argument that parses as
// an absolute URL of the app scheme is kept; unreadable ones are counted; the others are
// ignored.
SecondLaunch classify_second_launch(const std::vector<std::string>& args);

// The deep-link service's state for one run: the first launch's app-scheme links, which it
// answers for the whole run, and whether opened batches are taken yet. A batch that arrives
// before the listener starts is dropped; the first launch's own links are held until then.
class DeepLinkListener {
 public:
  // Reads the first launch's arguments (the program path first) like classify_link_arg: its
  // readable app-scheme links are kept in argument order, unreadable ones counted.
  explicit DeepLinkListener(const std::vector<std::string>& launch_args);

  const std::vector<std::string>& launch_links() const { return launch_links_; }
  std::size_t unreadable() const { return unreadable_; }
  bool listening() const { return listening_; }

  // Starts listening. The first time, the first launch's links as one batch (a JSON array of
  // their texts) when there are any, to go the way of an opened batch; nullopt otherwise.
  std::optional<std::string> start();

  // The URLs of an opened batch to act on: nullopt while not listening, or when the batch is
  // malformed (parse_deep_link_batch).
  std::optional<std::vector<Url>> take(std::string_view batch) const;

 private:
  std::vector<std::string> launch_links_;
  std::size_t unreadable_ = 0;
  bool listening_ = false;
};

}  // namespace bml
