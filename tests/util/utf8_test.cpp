#include "util/utf8.h"

#include <gtest/gtest.h>

namespace bml {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedSequences) {
  for (const char* good : {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                           "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "ab\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
  EXPECT_EQ(utf8_error("ok\xFF").value_or(""), "invalid utf-8 sequence at byte offset 2");
}

}  // namespace
}  // namespace bml
