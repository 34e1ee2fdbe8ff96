/*
 * Exercises the parser for untrusted JSON: its nesting limit, its handling of malformed text and
 * its report of repeated keys. The throwing form and the or_discarded form are fed the same kinds
 * of input, since the second has to turn each failure into a discarded value. A third form also
 * fills a list of repeated keys while returning the parsed value.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace bml {
namespace {

// nested(2, '[', ']') gives "[[]]"; the innermost container is empty.
std::string nested(int levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(UntrustedJson, NestingUpToTheLimitParsesAndBeyondItIsRefusedBeforeBuilding) {
  EXPECT_NO_THROW(parse_untrusted_json(nested(kMaxJsonDepth, '[', ']')));
  EXPECT_THROW(parse_untrusted_json(nested(kMaxJsonDepth + 1, '[', ']')),
               nlohmann::json::exception);
  // The crash case: ~65,000 levels, about 130 KB.
  std::string deep = std::string(65000, '[') + std::string(65000, ']');
  EXPECT_THROW(parse_untrusted_json(deep), nlohmann::json::exception);
  EXPECT_TRUE(parse_untrusted_json_or_discarded(deep).is_discarded());
  std::string objects;
  // The loop runs kMaxJsonDepth + 1 times, so the objects go one level past the limit, with the
  // scalar 1 innermost. This shows that braces count like brackets.
  for (int i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_TRUE(parse_untrusted_json_or_discarded(objects).is_discarded());
}

TEST(UntrustedJson, BracketsInsideStringsDoNotCountTowardsDepth) {
  // The escaped quote in the middle must not end the string; if it did, the 1000 braces after it
  // would count as nesting. It decodes to one character, hence 1000 + 1 + 1000 = 2001.
  std::string text = "{\"s\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}";
  Json v = parse_untrusted_json(text);
  EXPECT_EQ(v["s"].get<std::string>().size(), 2001u);
}

TEST(UntrustedJson, MalformedTextStillFailsAsAParseError) {
  // Asks for the narrower parse_error, where the depth tests accept the library's base exception.
  EXPECT_THROW(parse_untrusted_json("{\"a\":"), nlohmann::json::parse_error);
  EXPECT_TRUE(parse_untrusted_json_or_discarded("nope").is_discarded());
}

TEST(UntrustedJson, RepeatedKeysAreListedWithTheirObjectsPointer) {
  using R = RepeatedKey;
  const struct {
    const char* text;
    std::vector<RepeatedKey> repeated;
    const char* value;  // the parsed value: the last of each repeated key
  } cases[] = {
      {R"({"a":1,"b":2})", {}, R"({"a":1,"b":2})"},
      {R"({"a":1,"a":2})", {R{"", "a"}}, R"({"a":2})"},
      {R"({"args":{"entity":{"id":"x","kind":"k","id":"y"}}})",
       {R{"/args/entity", "id"}},
       R"({"args":{"entity":{"id":"y","kind":"k"}}})"},
      // The same key in different objects is no repeat.
      {R"({"a":{"k":1},"b":{"k":2},"k":3})", {}, R"({"a":{"k":1},"b":{"k":2},"k":3})"},
      // Objects inside arrays are named by index, after scalars and arrays before them.
      {R"([1,[2],{"x":1},{"y":1,"y":2}])", {R{"/3", "y"}}, R"([1,[2],{"x":1},{"y":2}])"},
      {R"({"l":[{"k":1,"k":1}],"m":{"a/b":{"z":0,"z":0}},"n~":{"q":1,"q":2,"q":3}})",
       {R{"/l/0", "k"}, R{"/m/a~1b", "z"}, R{"/n~0", "q"}, R{"/n~0", "q"}},
       R"({"l":[{"k":1}],"m":{"a/b":{"z":0}},"n~":{"q":3}})"},
      {R"({"e":{"\u0069d":1,"id":2}})", {R{"/e", "id"}}, R"({"e":{"id":2}})"},
  };
  for (const auto& c : cases) {
    std::vector<RepeatedKey> repeated;
    const Json v = parse_untrusted_json(c.text, repeated);
    EXPECT_EQ(repeated, c.repeated) << c.text;
    EXPECT_EQ(v.dump(), c.value) << c.text;
  }
  std::vector<RepeatedKey> repeated;
  // The text breaks off after a repeated key, and collecting repeats must not hide the parse
  // error.
  EXPECT_THROW(parse_untrusted_json(R"({"a":1,"a":)", repeated), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace bml
