/*
 * Checks URL parsing, form decoding and the clean-up of typed browser addresses against exact
 * expected text, for accepted and refused input alike. Many cases sit in a JSON table that
 * case_table() loads and two tests walk; the literal lists below add the rest. Failures are
 * matched by their message, so rewording an error in the parser breaks these tests.
 */
#include "util/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/json.h"

namespace bml {
namespace {

// The table shared with e2e/url_cases.test.mjs, which holds Node's URL to the same answers.
const Json& case_table() {
  // The table is read once, on the first call, and both table tests share it. If the file cannot
  // be opened or parsed, the exception leaves the static uninitialised, so the next caller tries
  // again and that test fails too.
  static const Json table = [] {
    const std::filesystem::path path = BML_URL_CASES_PATH;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }();
  return table;
}

// Keeps null apart from "": null in the table means the part is absent, while an empty string
// means it is present but empty.
std::optional<std::string> optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

TEST(UrlCases, EveryTableCaseParsesToItsHrefOrFailsWithItsText) {
  const Json& urls = case_table().at("urls");
  // Guards against a truncated table, with which the loop below would pass having checked almost
  // nothing.
  ASSERT_GT(urls.size(), 100u);
  for (const Json& c : urls) {
    const auto input = c.at("input").get<std::string>();
    SCOPED_TRACE(input);
    const auto url = Url::parse(input);
    if (c.value("failure", false)) {
      // The message is evaluated only when the assertion fails, which is when url holds a value
      // and href() can be read.
      ASSERT_FALSE(url.ok()) << url->href();
      EXPECT_EQ(url.error().kind(), ErrorKind::Invalid);
      EXPECT_EQ(url.error().inner(), c.at("error").get<std::string>());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().inner();
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    // A case names just the parts it wants checked. A missing key skips the check, while a null
    // demands an absent part. The contains() test must come first, because c is const and indexing
    // it cannot insert a missing key.
    if (c.contains("host")) {
      EXPECT_EQ(url->host(), optional_text(c["host"]));
    }
    if (c.contains("port")) {
      const std::optional<std::uint16_t> port =
          c["port"].is_null() ? std::nullopt : std::optional(c["port"].get<std::uint16_t>());
      EXPECT_EQ(url->port(), port);
    }
    if (c.contains("path")) {
      EXPECT_EQ(url->path(), c["path"].get<std::string>());
    }
    if (c.contains("query")) {
      EXPECT_EQ(url->query(), optional_text(c["query"]));
    }
    // The serialisation is a fixed point: parsing it again gives the same URL.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(UrlCases, FormDataCasesSplitAndDecodeAsTheTableSays) {
  for (const Json& c : case_table().at("form_urlencoded")) {
    const auto input = c.at("input").get<std::string>();
    // A vector of pairs, not a map, so the order of the pairs and repeated names count in the
    // comparison.
    std::vector<std::pair<std::string, std::string>> expected;
    for (const Json& pair : c.at("pairs")) expected.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(parse_form_urlencoded(input), expected) << input;
  }
}

// Inputs a JSON text cannot carry: raw bytes that are not UTF-8, and NUL.
TEST(UrlParse, ReadsIllFormedBytesAsReplacementCharacters) {
  // Each broken sequence becomes U+FFFD, percent-encoded as %EF%BF%BD: the cut-off E2 82 gives
  // one, C0 AF gives two. The string with a NUL needs its length of 12 spelled out, or it would
  // end at "x".
  const std::pair<std::string, std::string> cases[] = {
      {"http://a/\xFF?\xC3#\xE2\x82", "http://a/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
      {"brindlemark:\xC0\xAF", "brindlemark:%EF%BF%BD%EF%BF%BD"},
      {std::string("http://a/x\0y", 12), "http://a/x%00y"},
  };
  for (const auto& [in, href] : cases) {
    const auto url = Url::parse(in);
    ASSERT_TRUE(url.ok()) << href;
    EXPECT_EQ(url->href(), href);
  }
  // The literal is split because \xFF followed directly by "c" would be read as one longer hex
  // escape.
  const auto bad_host = Url::parse(
      "http://b\xFF"
      "c/");
  ASSERT_FALSE(bad_host.ok());
  EXPECT_EQ(bad_host.error().inner(), "invalid international domain name");
  const auto nul_host = Url::parse(std::string("http://a\0b/", 11));
  ASSERT_FALSE(nul_host.ok());
  EXPECT_EQ(nul_host.error().inner(), "invalid domain character");
}

TEST(UrlParse, FragmentIsKeptApartFromTheQuery) {
  const auto url = Url::parse("brindlemark://auth?code=1#code=2");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->query(), "code=1");
  EXPECT_EQ(url->fragment(), "code=2");
  const auto bare = Url::parse("http://a/");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->query(), std::nullopt);
  EXPECT_EQ(bare->fragment(), std::nullopt);
}

TEST(NormalizeBrowserUrl, TrimsPrefixesAndParses) {
  const std::pair<const char*, const char*> good[] = {
      {"example.com", "https://example.com/"},
      {"  example.com  ", "https://example.com/"},
      {"\t\xC2\xA0"
       "example.com\xE3\x80\x80\n",
       "https://example.com/"},  // Unicode white space
      {"http://example.com/x", "http://example.com/x"},
      {"https://example.com", "https://example.com/"},
      {"localhost:3000", "https://localhost:3000/"},
      {"b\xC3\xBC"
       "cher.de/pfad",
       "https://xn--bcher-kva.de/pfad"},
      // The scheme is read in any case; a port after a host is not a scheme.
      {"HTTP://example.com", "http://example.com/"},
      {"HtTpS://Example.com/A", "https://example.com/A"},
      {"https:example.com", "https://example.com/"},
      {"example.com:8080/x?y#z", "https://example.com:8080/x?y#z"},
      {"localhost:3000?q", "https://localhost:3000/?q"},
      {"[::1]:8080", "https://[::1]:8080/"},
  };
  for (const auto& [in, href] : good) {
    const auto url = normalize_browser_url(in);
    ASSERT_TRUE(url.ok()) << in << ": " << url.error().inner();
    EXPECT_EQ(url->href(), href) << in;
  }
  // The refusal quotes the scheme as typed, so "FILE:" stays in capitals. Input made up only of
  // white space counts as empty.
  const std::pair<const char*, const char*> bad[] = {
      {"", "empty url"},
      {" \t\n ", "empty url"},
      {"\xE2\x80\x83", "empty url"},
      {"https://", "empty host"},
      {"http://", "empty host"},
      {"exa mple.com", "invalid domain character"},
      {"example.com:99999", "invalid port number"},
      {"1.2.3.4.5", "invalid IPv4 address"},
      {"[::1", "invalid IPv6 address"},
      {"xn--a.com", "invalid international domain name"},
      // Schemes the browser does not open are refused, never made into a host name.
      {"file:///etc/passwd",
       "unsupported url scheme \"file:\": the browser opens http and https addresses"},
      {"FILE:/etc/passwd",
       "unsupported url scheme \"FILE:\": the browser opens http and https addresses"},
      {"file:etc", "unsupported url scheme \"file:\": the browser opens http and https addresses"},
      {"javascript:alert(1)",
       "unsupported url scheme \"javascript:\": the browser opens http and https addresses"},
      {"about:blank",
       "unsupported url scheme \"about:\": the browser opens http and https addresses"},
      {"ftp://example.com",
       "unsupported url scheme \"ftp:\": the browser opens http and https addresses"},
      {"localhost:",
       "unsupported url scheme \"localhost:\": the browser opens http and https addresses"},
  };
  for (const auto& [in, text] : bad) {
    // Printing the input with each check matters here, since many cases share nearly the same
    // error text.
    const auto url = normalize_browser_url(in);
    ASSERT_FALSE(url.ok()) << in;
    EXPECT_EQ(url.error().kind(), ErrorKind::Invalid) << in;
    EXPECT_EQ(url.error().inner(), text) << in;
  }
}

}  // namespace
}  // namespace bml
