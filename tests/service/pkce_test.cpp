/*
 * Checks that make_pkce_pair returns a 43-character random verifier and the S256 challenge derived
 * from it. One known verifier and challenge pin pkce_challenge, and the pair test then relies on
 * that function to confirm each generated challenge.
 */
#include "service/pkce.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "util/base64.h"

namespace bml::service {
namespace {

// 32 bytes are 256 bits, which take 43 base64 characters of 6 bits each; the padding character is
// refused.
bool is_base64url_43(const std::string& s) {
  if (s.size() != 43) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Restores the standard alphabet and the padding, so 43 characters become 44. Failed decoding
// yields an empty string, which the caller's size check then rejects.
std::string decode_base64url(std::string s) {
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s.push_back('=');
  auto r = base64_decode(s);
  return r.bytes.value_or("");
}

TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Over many pairs: the documented form always holds, verifiers never repeat, and every one of
// the 256 verifier bits takes both values (no fixed version or variant bits).
TEST(Pkce, PairsHaveTheFormAndCarry256RandomBits) {
  constexpr int kRuns = 2000;
  std::set<std::string> seen;
  std::array<int, 256> ones{};
  for (int i = 0; i < kRuns; ++i) {
    auto pair = make_pkce_pair();
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(is_base64url_43(pair->verifier)) << pair->verifier;
    ASSERT_TRUE(is_base64url_43(pair->challenge)) << pair->challenge;
    ASSERT_EQ(pair->method, "S256");
    ASSERT_EQ(pair->challenge, pkce_challenge(pair->verifier));
    seen.insert(pair->verifier);
    const std::string bytes = decode_base64url(pair->verifier);
    ASSERT_EQ(bytes.size(), 32u);
    for (int bit = 0; bit < 256; ++bit) {
      // Bit 10, for example, is byte 1 shifted right by 2. The unsigned cast keeps a negative char
      // from being sign-extended.
      ones[bit] += (static_cast<unsigned char>(bytes[bit / 8]) >> (bit % 8)) & 1;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRuns));
  for (int bit = 0; bit < 256; ++bit) {
    // Expected 1000 of 2000; 800..1200 is over 9 standard deviations wide.
    EXPECT_GT(ones[bit], 800) << "bit " << bit;
    EXPECT_LT(ones[bit], 1200) << "bit " << bit;
  }
}

TEST(Pkce, JsonFieldsComeInDeclaredOrder) {
  const PkcePair p{"v", "c", "S256"};
  EXPECT_EQ(to_json(p).dump(), R"({"verifier":"v","challenge":"c","method":"S256"})");
}

}  // namespace
}  // namespace bml::service
