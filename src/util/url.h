// Absolute URLs parsed and serialised as the WHATWG URL Standard does in its basic parser with
// no base URL, plus application/x-www-form-urlencoded parsing and the normalisation of the
// addresses typed into the in-app browser. International domain names go through UTS #46
// (ICU). Pure functions and immutable values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.h"

namespace bml {

class Url {
 public:
  // Parses `input` as an absolute URL. Leading and trailing C0 controls and spaces are removed
  // and tabs and newlines anywhere are dropped first; bytes that are not valid UTF-8 are read
  // as U+FFFD. On failure the AppError is `Invalid` and its inner text is one of "empty host",
  // "invalid international domain name", "invalid port number", "invalid IPv4 address",
  // "invalid IPv6 address", "invalid domain character" or "relative URL without a base".
  static Result<Url> parse(std::string_view input);

  // Lower case, without the ":".
  const std::string& scheme() const { return scheme_; }
  // The serialised host: a lower-case ASCII domain, a dotted IPv4 address, a bracketed IPv6
  // address, or the opaque (case-kept, percent-encoded) host of a non-special URL. Empty for
  // "file:" URLs on the local machine and for "scheme://" forms; nullopt when the URL has no
  // authority at all (such as "brindlemark:settings").
  const std::optional<std::string>& host() const { return host_; }
  // Nullopt when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The percent-encoded path as serialised ("/" for "http://a", "" for "brindlemark://auth").
  const std::string& path() const { return path_; }
  // Percent-encoded, without the "?"; nullopt when the URL has no "?".
  const std::optional<std::string>& query() const { return query_; }
  // Percent-encoded, without the "#"; nullopt when the URL has no "#".
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The whole serialised URL.
  const std::string& href() const { return href_; }

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  Url() = default;

  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// The name-value pairs of an application/x-www-form-urlencoded text, in order: pieces split
// at "&" (empty pieces skipped), each split at its first "=" (no "=" gives an empty value),
// "+" read as a space, percent escapes decoded, ill-formed UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// An address typed for the in-app browser made into a URL: white space trimmed at both ends;
// a text that begins with a scheme keeps it when it is http or https in any case (written in
// lower case) and is refused with `Invalid` "unsupported url scheme ..." for any other
// ("file:", "javascript:", "about:"); a text without one ("example.com", "localhost:3000")
// gets "https://" in front. Then parsed. Fails with `Invalid` "empty url" for a blank text,
// otherwise with `Invalid` carrying the parser's text.
Result<Url> normalize_browser_url(std::string_view text);

}  // namespace bml
