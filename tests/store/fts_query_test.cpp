// The MATCH expression built from a query text.
#include "store/fts_query.h"

#include <gtest/gtest.h>

#include <utility>

namespace bml::testing {
namespace {

TEST(FtsQuery, QuotesEveryTokenAndSplitsOnUnicodeWhiteSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"rust team", R"("rust" OR "team")"},
      {"  a\t\nb  ", R"("a" OR "b")"},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8"
       "d\xE2\x80\x8A"
       "e",
       R"("a" OR "b" OR "c" OR "d" OR "e")"},
      {"\"quoted phrase\"", R"("quoted" OR "phrase")"},
      {"a\"b\"c", R"("abc")"},
      {"\"\"\" \"", ""},
      {"", ""},
      {"NEAR(a b) col:x *", R"x("NEAR(a" OR "b)" OR "col:x" OR "*")x"},
      {"\xE2\x80\x9Csmart\xE2\x80\x9D", "\"\xE2\x80\x9Csmart\xE2\x80\x9D\""},  // kept as they are
      {"a\xE2\x80\x8B"
       "b",
       "\"a\xE2\x80\x8B"
       "b\""},  // zero-width space is not White_Space
  };
  for (const auto& [text, expr] : cases) EXPECT_EQ(store::fts_match_expression(text), expr) << text;
}

}  // namespace
}  // namespace bml::testing
