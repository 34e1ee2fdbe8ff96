/*
 * Checks the text helpers behind the service calls: how a reply body becomes JSON or an error
 * record, how broken UTF-8 is repaired and how request JSON is written. The tests feed fixed
 * inputs to one function each, with no server involved.
 */
#include "service/response_text.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace bml::service {
namespace {

// Expected for both HTML inputs, even behind leading blanks; nothing of the page itself is kept.
const Json kHtmlRecord = {{"code", "service_unavailable"},
                          {"error", "Service temporarily unavailable — please try again."},
                          {"ok", false}};

Json upstream(std::string error) {
  return {{"code", "service_unavailable"}, {"error", std::move(error)}, {"ok", false}};
}

TEST(UpstreamBody, JsonPassesThroughAndEverythingElseBecomesOneRecord) {
  const std::string long_text(1000, 'x');
  // 299 one-byte letters and two 3-byte characters. The cut at 300 counts characters, so the first
  // wide one is kept whole although that makes 302 bytes.
  const std::string wide = std::string(299, 'a') + "漢字";
  // The whole text has to be JSON: a valid object followed by " trailing" becomes the record, with
  // the text unchanged.
  const struct {
    std::string text;
    Json expected;
  } cases[] = {
      {R"({"ok":false,"code":"unauthorized"})", Json{{"ok", false}, {"code", "unauthorized"}}},
      {" \n[1,2]\t", Json{1, 2}},
      {"42", 42},
      {"null", nullptr},
      {"\"s\"", "s"},
      {"<html>502</html>", kHtmlRecord},
      {"  \r\n<!DOCTYPE html>", kHtmlRecord},
      {"", upstream("")},
      {"   ", upstream("   ")},
      {"upstream timed out", upstream("upstream timed out")},
      {"  {bad json", upstream("  {bad json")},
      {long_text, upstream(std::string(300, 'x'))},
      {wide, upstream(std::string(299, 'a') + "漢")},
      {"{\"a\":1} trailing", upstream("{\"a\":1} trailing")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_upstream_body(c.text), c.expected) << c.text;
  }
  // The record lists its keys in ascending order.
  EXPECT_EQ(normalize_upstream_body("x").dump(),
            R"({"code":"service_unavailable","error":"x","ok":false})");
}

TEST(Utf8Lossy, ReplacesEachIllFormedSubpartOnce) {
  // A sequence cut short gives one replacement for all its bytes, while bytes that cannot form the
  // start of a valid sequence give one each. F4 90 would lie beyond U+10FFFF, hence four.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"ü漢😀", "ü漢😀"},
      {"a\xffz", "a\uFFFDz"},
      {"a\xe6\xbcz", "a\uFFFDz"},              // truncated 3-byte sequence: one replacement
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong: each byte
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"end\xe2\x82", "end\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(RequestBody, IsCompactWithKeysInAscendingOrder) {
  // Keys go in as z, a, m. Sorting also reaches nested objects, including the one inside the
  // array.
  Json body = Json::object();
  body["z"] = 1;
  body["a"] = Json{{"y", true}, {"b", nullptr}};
  body["m"] = Json::array({Json{{"k2", 2.5}, {"k1", "x"}}});
  EXPECT_EQ(compact_sorted(body), R"({"a":{"b":null,"y":true},"m":[{"k1":"x","k2":2.5}],"z":1})");
  EXPECT_EQ(compact_sorted(Json("text")), "\"text\"");
  EXPECT_EQ(compact_sorted(Json(nullptr)), "null");
}

}  // namespace
}  // namespace bml::service
