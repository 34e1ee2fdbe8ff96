/*
 * Checks base64_encode and base64_decode on padded text: known pairs must convert both ways, and
 * malformed text must give an error instead of bytes.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace bml {
namespace {

TEST(Base64, RoundTripsEveryLengthModuloThree) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back.bytes.has_value()) << encoded << ": " << back.error;
    EXPECT_EQ(*back.bytes, plain);
  }
}

TEST(Base64, RejectsNonCanonicalOrMalformedInput) {
  // "Zh==" decodes to "f" if its spare bits are ignored: h is 100001, and the last four bits must
  // be zero, as in "Zg==".
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "Zm9v\n", "Zm-v",
                          "Zm_v", "=Zg=", "Zm9vY===", "Zm 9v"}) {
    auto r = base64_decode(bad);
    EXPECT_FALSE(r.bytes.has_value()) << bad;
    EXPECT_FALSE(r.error.empty()) << bad;
  }
}

}  // namespace
}  // namespace bml
