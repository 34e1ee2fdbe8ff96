#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace bml {
namespace {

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
  for (int i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_TRUE(parse_untrusted_json_or_discarded(objects).is_discarded());
}

TEST(UntrustedJson, BracketsInsideStringsDoNotCountTowardsDepth) {
  std::string text = "{\"s\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}";
  Json v = parse_untrusted_json(text);
  EXPECT_EQ(v["s"].get<std::string>().size(), 2001u);
}

TEST(UntrustedJson, MalformedTextStillFailsAsAParseError) {
  EXPECT_THROW(parse_untrusted_json("{\"a\":"), nlohmann::json::parse_error);
  EXPECT_TRUE(parse_untrusted_json_or_discarded("nope").is_discarded());
}

}  // namespace
}  // namespace bml
