/*
 * Turns text into a normalized URL and takes form-encoded text apart. Url::parse cleans the input
 * with preprocess, runs the state machine in run_parser to fill a Record, then moves the parts
 * into a Url and builds its href. The state machine calls parse_host, which sends bracketed text
 * to the IPv6 parser, opaque hosts to plain encoding and the rest through domain_to_ascii and,
 * when the last label is a number, the IPv4 parser. Failures travel up as pointers to constant
 * texts until Url::parse wraps them in an AppError. normalize_browser_url completes a typed
 * address before parsing it.
 */
#include "util/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <memory>

#include "util/utf8.h"

namespace bml {

namespace {

// Parse failures are handed up as bare pointers to these literals, which live as long as the
// process, so nobody owns them and null can mean success.
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidIdn = "invalid international domain name";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kRelativeWithoutBase = "relative URL without a base";

// Outside 0 to 255, so a byte widened through unsigned char can't equal it; a plain char of 0xFF
// could, where char is signed.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Requires a hex digit: there is no error value, so callers test is_ascii_hex first.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A special scheme changes the parse: a backslash acts as a slash, the host goes through domain
// processing instead of plain encoding, and an empty path becomes "/".
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Percent-encode sets, tested a byte at a time: every byte of a multi-byte UTF-8 sequence is
// above 0x7E and so in every set, which makes byte-wise encoding equal to code-point-wise.
bool in_c0_control_set(unsigned char c) {
  return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// The single quote is the sole addition, so "?q='a'" becomes "?q=%27a%27" for http but stays as
// typed for a non-special scheme.
bool in_special_query_set(unsigned char c) {
  return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// Includes ":" and "@", so the second colon in "u:a:b@h" is stored as %3A and the written href
// splits back into the same name and password.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// A space becomes %20. None of the sets holds "%", so an escape already in the input is copied as
// it is, never encoded twice.
template <typename InSet>
void append_encoded(std::string& out, char ch, InSet in_set) {
  const auto c = static_cast<unsigned char>(ch);
  if (!in_set(c)) {
    out.push_back(ch);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// Decodes once: "%2541" gives "%41", not "A". A "%" without two hex digits after it is copied
// unchanged. The result may hold any byte, including NUL and ill-formed UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The length is given because the text starts with a NUL, at which a plain literal conversion
  // would stop and leave the set empty.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Applied to the finished ASCII domain, so characters that arrived percent-encoded are caught too:
// "a%2Fb" decodes to "a/b" and is refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// A host, or the text of why it is not one.
struct HostResult {
  std::string host;
  const char* error = nullptr;
};

HostResult host_error(const char* error) {
  return {std::string(), error};
}

// --- IPv6 -------------------------------------------------------------------------------------

HostResult parse_ipv6(std::string_view in) {
  // address holds the eight 16-bit pieces, piece is the next index to fill, and compress is the
  // index just after "::", or -1 while none was seen.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };

  // A leading colon is legal only as half of "::", so both are taken here.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return host_error(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Refuses a ninth piece and keeps address[piece] in bounds.
    if (piece == 8) return host_error(kInvalidIpv6);
    // A colon at the start of a round is the second of a pair, since the one after a piece was
    // consumed with it. Another "::" would leave the gap lengths ambiguous.
    if (at(p) == ':') {
      if (compress != -1) return host_error(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return host_error(kInvalidIpv6);
      // The digits just read as hex belong to a decimal number, so step back and read them again.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return host_error(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return host_error(kInvalidIpv6);
          }
        }
        if (!is_ascii_digit(at(p))) return host_error(kInvalidIpv6);
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return host_error(kInvalidIpv6);  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return host_error(kInvalidIpv6);
          ++p;
        }
        // Two decimal numbers share one piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8, and
        // piece advances after the second and fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return host_error(kInvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon promises another piece, so "1:2:" fails, while in "1::" the next
      // round sees the second colon.
      if (at(p) == kEof) return host_error(kInvalidIpv6);
    } else if (at(p) != kEof) {
      return host_error(kInvalidIpv6);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Slides the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
  // "::1", compress is 1 and piece is 2, so one swap moves address[1] to address[7]. Without "::"
  // exactly eight pieces are required.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return host_error(kInvalidIpv6);
  }

  // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly greater, with best_len starting at 1, so a lone zero is not shortened and the
    // earlier of two equal runs wins.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The previous piece already wrote one colon, so a single one completes the pair; at index 0
      // both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (v >> shift) & 0xF;
      // Skips leading zeros but always writes the last digit: 0x0050 prints "50" and 0 prints "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return {out, nullptr};
}

// --- IPv4 -------------------------------------------------------------------------------------

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix); nullopt
// when it is not a number. Values are capped just above 2^32: anything larger fails anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // Empty text fails, but a bare "0x" goes on with nothing left after its prefix and reads as 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char ch : s) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(ch)) {
      digit = static_cast<unsigned>(hex_value(ch));
    } else if (is_ascii_digit(ch) && static_cast<unsigned>(ch - '0') < radix) {
      digit = static_cast<unsigned>(ch - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping at each digit keeps value * 16 + 15 far below 2^64, so a very long number can't
    // wrap round to a small acceptable one.
    if (value > kCap) value = kCap;
  }
  return value;
}

// Returns at least one part, so callers may use back(): empty text gives one empty view, and
// "a.b." gives "a", "b" and "". The views point into s, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether a domain's last label makes it an IPv4 address (and so subject to the IPv4 parser).
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." is judged by "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-digit label counts even when it is no readable number: "09" isn't octal, yet it must
  // reach the IPv4 parser and fail there, not pass as a domain name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return host_error(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return host_error(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return host_error(kInvalidIpv4);
  }
  const std::size_t lead = numbers.size() - 1;
  // The last part has 4 - lead bytes: for "1.2.3" lead is 2, so it must be below 2^16. The 64-bit
  // operand keeps the shift by 32, when lead is 0, defined.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (4 - lead)))) return host_error(kInvalidIpv4);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i < lead; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return {std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
              std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF),
          nullptr};
}

// --- Domains ----------------------------------------------------------------------------------

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 processing as the URL Standard configures it: non-transitional, bidi and joiner
// checks on, STD3 rules off. A UIDNA instance is immutable once open, so one serves all threads.
const UIDNA* uts46() {
  // Initialised once, even when several threads arrive together. A failed open leaves null for
  // good, and domains that need ICU are then refused.
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

// Returns nullopt on failure or when nothing is left of the name. Plain ASCII skips ICU unless a
// label starts with "xn--", since such a label holds encoded Unicode that must be checked.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool plain_ascii = true;
  for (const char ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) plain_ascii = false;
  }
  if (plain_ascii) {
    for (const auto label : split_dots(domain)) {
      if (label.size() >= 4 && iequals_ascii(label.substr(0, 4), "xn--")) plain_ascii = false;
    }
  }
  std::string out;
  if (plain_ascii) {
    // Without A-labels an ASCII domain only needs lower-casing.
    out.reserve(domain.size());
    for (const char ch : domain) out.push_back(ascii_lower(ch));
  } else {
    if (!is_valid_utf8(domain)) return std::nullopt;  // its U+FFFD would be refused anyway
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // The URL Standard turns off CheckHyphens and VerifyDnsLength, which ICU reports as these.
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    out.resize(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
      // On overflow ICU returns the length it needs, so the second pass runs with that size; a
      // second overflow counts as failure.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.resize(static_cast<std::size_t>(n));
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
      out.resize(static_cast<std::size_t>(n));
      break;
    }
  }
  // Some characters map to nothing: a host made only of soft hyphens ends up empty.
  if (out.empty()) return std::nullopt;
  return out;
}

HostResult parse_opaque_host(std::string_view in) {
  for (const char ch : in) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
      return host_error(kInvalidDomainChar);
    }
  }
  std::string out;
  for (const char ch : in) append_encoded(out, ch, in_c0_control_set);
  return {out, nullptr};
}

HostResult parse_host(std::string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return host_error(kInvalidIpv6);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(in);
  const auto ascii = domain_to_ascii(percent_decode(in));
  if (!ascii) return host_error(kInvalidIdn);
  for (const char ch : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return host_error(kInvalidDomainChar);
    }
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return {*ascii, nullptr};
}

// --- Paths ------------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) {
  return s == "." || iequals_ascii(s, "%2e");
}
// Escaped spellings must match because the parser doesn't decode paths: in "/a/%2E%2E/b" the
// middle segment arrives as typed, and the path still becomes "/b".
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
         iequals_ascii(s, "%2e%2e");
}

// Accepts "C|" as well as "C:". run_parser rewrites the bar to a colon when it stores the segment,
// so shorten_path only needs the normalized form.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The parse state of one URL: the record the standard builds, before serialisation.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;                 // the path when opaque_path
  std::vector<std::string> segments;  // the path otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  void shorten_path() {
    if (scheme == "file" && segments.size() == 1 &&
        is_normalized_windows_drive_letter(segments[0])) {
      return;
    }
    if (!segments.empty()) segments.pop_back();
  }
};

// Each state handles one character, or the end of input, per round. Authority and Host read the
// same text in turn, since only a later "@" tells credentials from a host.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The basic URL parser without a base URL or state override. Returns the failure text.
const char* run_parser(std::string_view in, Record& url) {
  State state = State::SchemeStart;
  // Collects the component being read. States clear it before handing over, except that FileHost
  // passes a drive letter on to Path.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  std::ptrdiff_t p = 0;
  const auto remaining_starts_with = [&](char ch) { return p + 1 < n && in[p + 1] == ch; };

  // Each round reads one character, runs one state and then advances p. A state that leaves the
  // character to its successor does --p first, which cancels the advance.
  while (true) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          return kRelativeWithoutBase;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has unspecified content, so it must be cleared before reuse.
          buffer.clear();
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return kRelativeWithoutBase;  // no scheme, and there is no base to resolve against
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier "@" turned out to be part of the credentials: in "u:p@q@h" the second one
          // makes the buffer "%40q", and the password becomes "p%40q".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, ch, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return kEmptyHost;
          // What follows the last "@" is the host and port, so go back to its first character and
          // read it again. The extra 1 offsets the shared ++p.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Within brackets a colon belongs to the IPv6 address: in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return kEmptyHost;
          auto host = parse_host(buffer, !special);
          if (host.error != nullptr) return host.error;
          url.host = std::move(host.host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return kEmptyHost;
          auto host = parse_host(buffer, !special);
          if (host.error != nullptr) return host.error;
          url.host = std::move(host.host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit means port can't pass 655359 before the return, however
              // many digits follow. Leading zeros do no harm: "0080" is 80.
              if (port > 65535) return kInvalidPort;
            }
            const auto fallback = default_port(url.scheme);
            if (fallback && *fallback == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return kInvalidPort;
        }
        break;

      case State::File:
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host: the buffer goes on into the path.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (host.error != nullptr) return host.error;
            url.host = host.host == "localhost" ? std::string() : std::move(host.host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // A dot segment that ends the path leaves an empty segment, which keeps the trailing
          // slash: "/a/b/.." gives "/a/". Before another slash it adds nothing: "/a/./b" gives
          // "/a/b".
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.segments.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.segments.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive, so "/C|/x" becomes "/C:/x" but
            // "/a/C|" stays.
            if (url.scheme == "file" && url.segments.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<char>(c), in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // Dots and slashes have no meaning here, and a space is kept: "mailto:a b" stays as
          // typed.
          append_encoded(url.opaque, static_cast<char>(c), in_c0_control_set);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          for (const char ch : buffer) {
            if (special) {
              // The dereference holds because each switch to Query first sets url.query to an
              // empty string; Fragment relies on the same step for url.fragment.
              append_encoded(*url.query, ch, in_special_query_set);
            } else {
              append_encoded(*url.query, ch, in_query_set);
            }
          }
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), in_fragment_set);
        break;
    }
    // Tested before the advance: a state that stepped back at the end of input has p at n - 1, so
    // it gets another round in which its successor sees kEof.
    if (p >= n) return nullptr;
    ++p;
  }
}

// Strips leading and trailing C0 controls and spaces and drops every tab and newline, after
// reading ill-formed UTF-8 as U+FFFD.
std::string preprocess(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  // Tabs and line breaks go from the middle as well, so a URL wrapped over two lines is joined
  // again.
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  }
  return out;
}

}  // namespace

Result<Url> Url::parse(std::string_view input) {
  Record r;
  // The error points to a literal, so it outlives the temporary string being parsed.
  if (const char* error = run_parser(preprocess(input), r)) return AppError::invalid(error);

  Url url;
  // Only parts not needed again are moved out of r: username, password and segments are still read
  // below for the href.
  url.scheme_ = std::move(r.scheme);
  url.host_ = std::move(r.host);
  url.port_ = r.port;
  if (r.opaque_path) {
    url.path_ = std::move(r.opaque);
  } else {
    // Each segment brings its own leading slash, so "a" followed by an empty segment gives "/a/",
    // and no segments give an empty path.
    for (const auto& segment : r.segments) url.path_ += "/" + segment;
  }
  url.query_ = std::move(r.query);
  url.fragment_ = std::move(r.fragment);

  std::string& href = url.href_;
  href = url.scheme_ + ":";
  if (url.host_) {
    href += "//";
    if (!r.username.empty() || !r.password.empty()) {
      href += r.username;
      if (!r.password.empty()) href += ":" + r.password;
      href += "@";
    }
    href += *url.host_;
    if (url.port_) {
      // Appended apart: `":" + text` makes GCC 12 warn (-Wrestrict) about its own string code.
      href += ':';
      href += std::to_string(*url.port_);
    }
  } else if (!r.opaque_path && r.segments.size() > 1 && r.segments[0].empty()) {
    // Keeps "scheme:/.//x" from reading back as a URL whose host is "x".
    href += "/.";
  }
  href += url.path_;
  if (url.query_) href += "?" + *url.query_;
  if (url.fragment_) href += "#" + *url.fragment_;
  return url;
}

// Order and duplicates are kept, and a name without "=" gets an empty value: "a=1&a=2&b" gives (a,
// 1), (a, 2) and (b, "").
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto decode = [](std::string_view s) {
    std::string plus_as_space(s);
    // Done before decoding, so an escaped "%2B" still ends up as a real plus.
    for (char& ch : plus_as_space) {
      if (ch == '+') ch = ' ';
    }
    // UTF-8 repair must follow percent-decoding, because one character may be spread over several
    // escapes, as in "%C3%A9".
    return utf8_lossy(percent_decode(plus_as_space));
  };
  std::size_t start = 0;
  // Text ending in "&" makes start equal to the size, where substr still returns an empty piece,
  // which is skipped. The last piece sets start to size + 1 and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first "=" splits: "a=b=c" gives (a, "b=c").
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

namespace {

// The scheme a typed address begins with, as typed: letters, digits, "+", "-" and "." after a
// first letter, ended by ":". "localhost:3000" and "example.com:8080/x" name a host and a
// port (only digits follow up to the path), not a scheme.
std::optional<std::string> typed_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text.front())) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == text.size() || text[i] != ':') return std::nullopt;
  std::size_t j = i + 1;
  while (j < text.size() && is_ascii_digit(text[j])) ++j;
  // At least one digit is required, so the "//" after "http:" isn't taken for a port.
  const bool port =
      j > i + 1 && (j == text.size() || text[j] == '/' || text[j] == '?' || text[j] == '#');
  if (port) return std::nullopt;
  return std::string(text.substr(0, i));
}

}  // namespace

Result<Url> normalize_browser_url(std::string_view text) {
  // Repaired first, so the backward scan can find the start of a code point by skipping bytes of
  // the form 10xxxxxx.
  const std::string whole = utf8_lossy(text);
  std::size_t begin = 0, end = whole.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!is_unicode_white_space(utf8_next(whole, next))) break;
    begin = next;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t last = end - 1;
    while (last > begin && (static_cast<unsigned char>(whole[last]) & 0xC0) == 0x80) --last;
    std::size_t probe = last;
    // probe takes the advance, so last still marks where the white space starts and can become the
    // new end.
    if (!is_unicode_white_space(utf8_next(whole, probe))) break;
    end = last;
  }
  std::string trimmed = whole.substr(begin, end - begin);
  if (trimmed.empty()) return AppError::invalid("empty url");
  if (const auto scheme = typed_scheme(trimmed)) {
    std::string lower = *scheme;
    for (char& c : lower) c = ascii_lower(c);
    // Any other scheme would be guessed into a host of that name: it is refused instead.
    if (lower != "http" && lower != "https") {
      // Quotes the scheme as typed, not the lower-cased copy used for the comparison.
      return AppError::invalid("unsupported url scheme \"" + *scheme +
                               ":\": the browser opens http and https addresses");
    }
    trimmed.replace(0, lower.size(), lower);
    return Url::parse(trimmed);
  }
  return Url::parse("https://" + trimmed);
}

}  // namespace bml
