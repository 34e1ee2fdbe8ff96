/*
 * Runs decode_args over parsed JSON payloads against one shared list of argument specs. The first
 * test compares the refusal it returns, or the lack of one, with an exact text. The second lets a
 * payload pass decode_args and then reads it through Args, the order a command relies on: decoding
 * has settled presence and type before the typed getters run.
 */
#include "base/args.h"

#include <gtest/gtest.h>

namespace bml {
namespace {

// The order counts: decoding stops at the first bad entry, so a payload with both key and topK
// wrong is refused for key. The last two are optional, and for them null is accepted just as
// absence is.
constexpr ArgSpec kSpecs[] = {{"key", ArgType::Text, true},
                              {"topK", ArgType::Integer, true},
                              {"vec", ArgType::NumberArray, false},
                              {"flag", ArgType::Boolean, false}};

struct Case {
  const char* payload;
  const char* refusal;  // null when decoding succeeds
};

TEST(DecodeArgs, RefusesTheFirstBadArgumentWithoutEchoingItsValue) {
  // Unknown keys such as extra are accepted. A payload of null is treated like an empty object, so
  // the first required key is reported missing. 1e30 is a whole number but parses as floating
  // point, which is enough to refuse it for topK.
  const Case cases[] = {
      {R"({"key":"a","topK":3})", nullptr},
      {R"({"key":"a","topK":3,"extra":{"x":1}})", nullptr},
      {R"({"key":"a","topK":3,"vec":null,"flag":null})", nullptr},
      {R"({"topK":3})",
       "invalid args `key` for command `cmd`: command cmd missing required key key"},
      {R"(null)", "invalid args `key` for command `cmd`: command cmd missing required key key"},
      {R"({"key":"sk-secret-value"})",
       "invalid args `topK` for command `cmd`: command cmd missing required key topK"},
      {R"({"key":7,"topK":"sk-secret"})",
       "invalid args `key` for command `cmd`: invalid type: integer, expected a string"},
      {R"({"key":null,"topK":1})",
       "invalid args `key` for command `cmd`: invalid type: null, expected a string"},
      {R"({"key":"a","topK":-1})",
       "invalid args `topK` for command `cmd`: invalid value: negative integer, expected a "
       "non-negative integer"},
      {R"({"key":"a","topK":2.5})",
       "invalid args `topK` for command `cmd`: invalid type: floating point number, expected a "
       "non-negative integer"},
      {R"({"key":"a","topK":1e30})",
       "invalid args `topK` for command `cmd`: invalid type: floating point number, expected a "
       "non-negative integer"},
      {R"({"key":"a","topK":1,"vec":[1,"x"]})",
       "invalid args `vec` for command `cmd`: invalid type: string, expected a number"},
      {R"({"key":"a","topK":1,"flag":"true"})",
       "invalid args `flag` for command `cmd`: invalid type: string, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto refusal = decode_args("cmd", kSpecs, Json::parse(c.payload));
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal.has_value()) << c.payload << " -> " << refusal.value_or("");
    } else {
      // ASSERT rather than EXPECT, because the next lines dereference the optional.
      ASSERT_TRUE(refusal.has_value()) << c.payload;
      EXPECT_EQ(*refusal, c.refusal);
      // Two payloads carry this marker, once in a valid key and once in a topK that is never
      // reached.
      EXPECT_EQ(refusal->find("sk-secret"), std::string::npos);
    }
  }
}

TEST(DecodeArgs, AcceptedValuesReadBackTyped) {
  // 18446744073709551615 is 2^64 - 1, the largest value topK can hold; a detour through double
  // would round it. 1e300 is far above the largest float, about 3.4e38.
  Json p = Json::parse(R"({"key":"a","topK":18446744073709551615,"vec":[1,2.5,1e300,-1e300]})");
  ASSERT_FALSE(decode_args("cmd", kSpecs, p));
  Args a(p);
  EXPECT_EQ(a.text("key"), "a");
  EXPECT_EQ(a.integer("topK"), UINT64_MAX);
  auto v = a.numbers("vec");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_FLOAT_EQ(v[1], 2.5f);
  // numbers() narrows to float, so an oversized element becomes an infinity with its sign kept and
  // is not refused.
  EXPECT_TRUE(std::isinf(v[2]) && v[2] > 0);
  EXPECT_TRUE(std::isinf(v[3]) && v[3] < 0);
  EXPECT_FALSE(a.opt_boolean("flag").has_value());
}

}  // namespace
}  // namespace bml
