/*
 * Checks strict UTF-8 validation, including the byte offset it reports, and the lossy conversion
 * that puts U+FFFD in place of malformed bytes.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace bml {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedSequences) {
  for (const char* good : {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                           "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  // Complete-looking sequences fail too: C0 AF and E0 80 AF are overlong, ED A0 80 is a surrogate,
  // and F4 90 80 80 lies just past U+10FFFF, which is F4 8F BF BF above.
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "ab\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
  EXPECT_EQ(utf8_error("ok\xFF").value_or(""), "invalid utf-8 sequence at byte offset 2");
}

}  // namespace
}  // namespace bml

namespace bml {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  // E2 82 could begin a valid character, so the pair is replaced once. ED cannot be followed by
  // A0, so ED A0 80 gives three replacements.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // truncated three-byte form: one U+FFFD
      {"\xe2\x82x", "\xef\xbf\xbdx"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong: each byte replaced
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

}  // namespace
}  // namespace bml
