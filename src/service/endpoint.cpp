/*
 * Checks and assembles the URL and header text of a request. A raw base URL is first trimmed and
 * stripped of trailing slashes; make_endpoint then joins it to a path, has libcurl's URL parser
 * split the result, and applies the host and scheme rules to the parsed parts. The path rule and
 * the header-value check are separate predicates that neither make_endpoint nor service_headers
 * calls, so a caller has to run them itself. No state is kept between calls.
 */
#include "service/endpoint.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "util/utf8.h"

namespace bml::service {

namespace {

// The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return,
// whatever the locale.
bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrFree {
  void operator()(char* s) const { curl_free(s); }
};
using UrlPart = std::unique_ptr<char, CurlStrFree>;

// Null means the part is absent or could not be read, so callers test the pointer before using it.
// The text is allocated by libcurl and has to go back through curl_free.
UrlPart url_part(CURLU* url, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, 0) != CURLUE_OK) return nullptr;
  return UrlPart(out);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool is_loopback_host(std::string_view raw) {
  const std::string host = lower(std::string(raw));
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  // A URL gives an IPv6 host in brackets, which inet_pton does not accept, so "[::1]" is tested as
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    in6_addr v6{};
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

std::string trim_white_space(std::string_view text) {
  if (!is_valid_utf8(text)) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_ascii_space(text[b])) ++b;
    while (e > b && is_ascii_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
  }
  // `first` equal to the text size means no visible character has been seen yet; `last` is the
  // offset just past the latest one. For " a b " they end as 1 and 4, which yields "a b" with its
  // inner blank kept.
  std::size_t first = text.size(), last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_unicode_white_space(utf8_next(text, pos))) {
      if (first == text.size()) first = start;
      last = pos;
    }
  }
  if (first == text.size()) return {};
  return std::string(text.substr(first, last - first));
}

std::string normalize_base_url(std::string_view raw) {
  std::string s = trim_white_space(raw);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Result<Endpoint> make_endpoint(const std::string& base, std::string_view path) {
  std::string joined = base;
  joined.append(path);
  // Embedded NULs would cut the text libcurl sees short of the text checked here.
  if (joined.find('\0') != std::string::npos) return AppError::invalid("invalid account base URL");
  std::unique_ptr<CURLU, CurlUrlFree> base_url(curl_url());
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!base_url || !url) std::abort();  // out of memory
  // The base is also parsed alone so that its host can be compared with the joined URL's. Flags of
  // 0 make libcurl refuse a URL without a scheme instead of guessing one.
  if (curl_url_set(base_url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, joined.c_str(), 0) != CURLUE_OK) {
    return AppError::invalid("invalid account base URL");
  }
  UrlPart scheme = url_part(url.get(), CURLUPART_SCHEME);
  UrlPart host = url_part(url.get(), CURLUPART_HOST);
  UrlPart base_host = url_part(base_url.get(), CURLUPART_HOST);
  // The host must come from the base URL alone: "https://" + "/api/x" must not become host
  // "api".
  if (!scheme || !host || !base_host || *host.get() == '\0' ||
      std::string_view(host.get()) != base_host.get()) {
    return AppError::invalid("invalid account base URL");
  }
  const std::string s = lower(scheme.get());
  if (s != "http" && s != "https") return AppError::invalid("invalid account base URL");
  const bool loopback = is_loopback_host(host.get());
  if (s == "http" && !loopback) return AppError::invalid("account base URL must use https");
  return Endpoint{std::move(joined), host.get(), loopback};
}

bool is_valid_proxy_path(std::string_view path) {
  // "/api/" alone is five bytes and passes. The comparison is case-sensitive.
  if (path.size() < 5 || !path.starts_with("/api/")) return false;
  if (!is_valid_utf8(path)) return false;
  for (std::size_t pos = 0; pos < path.size();) {
    const char32_t c = utf8_next(path, pos);
    // This loop covers the query and fragment as well as the route.
    if (c < 0x20 || c == 0x7F || c == '\\' || is_unicode_white_space(c)) return false;
  }
  // Only the path part is resolved against the prefix; the query may hold anything printable.
  const std::string_view route = path.substr(0, path.find_first_of("?#"));
  for (std::size_t i = 0; i + 2 < route.size(); ++i) {
    if (route[i] != '%') continue;
    // Lowering the two digits makes "%2E" and "%2e" the same case. The loop bound guarantees that
    // both digits exist.
    const std::string code = lower(std::string(route.substr(i + 1, 2)));
    if (code == "2e" || code == "2f" || code == "5c") return false;
  }
  // Starting at 1 skips the leading slash. "/api/../x" splits into "api", ".." and "x" and fails
  // on the second; empty segments, as after a trailing slash, pass.
  std::size_t start = 1;
  while (start <= route.size()) {
    std::size_t end = route.find('/', start);
    if (end == std::string_view::npos) end = route.size();
    const std::string_view segment = route.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_header_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, compare
    // below 0x20 and be refused.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::vector<std::string> service_headers(const std::string* bearer, std::string_view accept,
                                         const std::optional<std::string>& version) {
  std::vector<std::string> h;
  if (bearer != nullptr) h.push_back("Authorization: Bearer " + *bearer);
  h.emplace_back("Content-Type: application/json");
  h.push_back("Accept: " + std::string(accept));
  if (version && !version->empty()) {
    // libcurl drops a header whose value is only blanks; the ";" form keeps it present.
    const bool blank = std::all_of(version->begin(), version->end(), is_ascii_space);
    h.push_back(blank ? "X-Desktop-Version;" : "X-Desktop-Version: " + *version);
  }
  return h;
}

}  // namespace bml::service
