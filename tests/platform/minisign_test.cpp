/*
 * Checks minisign parsing and verification from both sides: fixed text made by the real tool shows
 * agreement with the reference format, and a test signer makes fresh keys and signatures that can
 * be damaged at will. Text goes through parse_public_key and parse_signature, and the two results
 * meet the message in verify, which can still refuse a pair that parsed cleanly. The table test
 * therefore covers refusals by verify, while the malformed-input test covers refusals by the
 * parsers. Refusals whose kind is examined must be of kind Crypto.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/minisign_signer.h"
#include "util/base64.h"

namespace bml::minisign {
namespace {

using testing::MinisignSigner;

// Written by the minisign 0.11 tool itself (a throwaway key; only its public half is here),
// so the parser and verifier are checked against the reference format, not only our signer.
constexpr std::string_view kToolPublicKey =
    "untrusted comment: minisign public key 1C82DDE580E14BF5\n"
    "RWT1S+GA5d2CHJBysrY1ga0CBwxdkTXfvqmZNBMtz1ZVEE2ECt6BLh14\n";
// Both tool signatures below cover exactly these bytes, including the final newline, so any edit
// here makes them fail.
constexpr std::string_view kToolMessage = "brindlemark update archive\n";
// In prehashed mode the signature covers a BLAKE2b-512 hash of the message instead of the message
// itself.
constexpr std::string_view kToolPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUT1S+GA5d2CHJTOU7c/iptF4uKS9iR1xB8lkCYy8sr2UGquLpXFov+x+yezA/Co8OcO00Ep0t825gFSG7N8V+tR3poCCt"
    "mcLA0=\n"
    "trusted comment: timestamp:1 file:msg.bin\n"
    "JaccIiKlRdFgV59eYQKwws2w01hqPV0VCHu9tjM4aymr4VbSzNDGtxdGu7T7qTX7s4WyR2mYwcw+UHB1Zef9CQ==\n";
// Same key and message as above, but signed over the message bytes directly, which is the older
// mode.
constexpr std::string_view kToolLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWT1S+GA5d2CHB6ooqGWL4Tqn3f1GlzL/ZA1qiiWaoi1cSi7bXT6FSDN9Q0ACALHi8VCntOQMU9S4yJVGfaUHPupdMXpyV"
    "rXqg8=\n"
    "trusted comment: legacy sig\n"
    "Obp5n3Zp4/26sOjn9rY+rY559HoymbNcjkjrpLPaVP0Pss0XgAejAnRnz+M5a/Jc1aUXdRYaTAlOgxWgSDZnBg==\n";

// Runs the whole path and returns the first error met, so a table row can expect a refusal without
// saying which stage produced it. Each result is tested before it is dereferenced.
Status check(std::string_view pub, std::string_view sig, std::string_view message) {
  auto key = parse_public_key(pub);
  if (!key.ok()) return key.error();
  auto parsed = parse_signature(sig);
  if (!parsed.ok()) return parsed.error();
  return verify(*key, *parsed, message);
}

TEST(Minisign, SignaturesOfTheMinisignToolVerifyInBothAlgorithms) {
  auto key = parse_public_key(kToolPublicKey);
  ASSERT_TRUE(key.ok()) << key.error().message();
  // The expected text is the id in the key file's own comment line, so key_id_hex has to print the
  // bytes in the order the tool uses.
  EXPECT_EQ(key_id_hex(key->key_id), "1C82DDE580E14BF5");

  auto prehashed = parse_signature(kToolPrehashed);
  ASSERT_TRUE(prehashed.ok()) << prehashed.error().message();
  EXPECT_EQ(prehashed->algorithm, Algorithm::Ed25519Prehashed);
  EXPECT_EQ(prehashed->trusted_comment, "timestamp:1 file:msg.bin");
  EXPECT_TRUE(verify(*key, *prehashed, kToolMessage).ok());

  auto legacy = parse_signature(kToolLegacy);
  ASSERT_TRUE(legacy.ok()) << legacy.error().message();
  EXPECT_EQ(legacy->algorithm, Algorithm::Ed25519);
  EXPECT_TRUE(verify(*key, *legacy, kToolMessage).ok());

  // One letter differs in case and the length is unchanged, so only a check over the content can
  // notice it.
  EXPECT_FALSE(verify(*key, *legacy, "brindlemark update archivE\n").ok());
  EXPECT_FALSE(verify(*key, *prehashed, "").ok());
}

TEST(Minisign, GoodSignaturesVerifyAndEveryTamperingIsRefused) {
  const MinisignSigner signer;
  const MinisignSigner other_key;  // same key id, different key
  const MinisignSigner other_id({9, 9, 9, 9, 9, 9, 9, 9});
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF would be read as part of it. The total is 1 + 14 + 100000 = 100015 bytes.
  const std::string data = "\x7f" + std::string("ELF new build\n") + std::string(100000, 'x');
  std::string flipped = data;
  // Index 50000 lies inside the run of x, so one bit turns an x into a y far from both ends and
  // leaves the size alone.
  flipped[50000] ^= 0x01;

  const std::string good = signer.sign(data);
  // The message signature still matches, but the edited trusted comment is no longer the one
  // the global signature covers.
  std::string swapped_comment = good;
  // Both strings are 20 characters long, so the rest of the signature text stays where it was.
  swapped_comment.replace(swapped_comment.find("timestamp:1700000000"), 20, "timestamp:1800000000");

  struct Case {
    const char* name;
    std::string pub, sig, message;
    bool ok;
    std::string error;  // part of the message when refused
  };
  // The error column pins down which check refused. With other_id the message names the id carried
  // by the signature, so ids are compared before the signature is judged; with other_key the ids
  // agree and only the signature check can fail.
  const Case cases[] = {
      {"good", signer.public_key_file(), good, data, true, ""},
      {"good prehashed", signer.public_key_file(), signer.sign(data, true), data, true, ""},
      {"empty message", signer.public_key_file(), signer.sign(""), "", true, ""},
      {"flipped byte", signer.public_key_file(), good, flipped, false, "does not match"},
      {"flipped byte prehashed", signer.public_key_file(), signer.sign(data, true), flipped, false,
       "does not match"},
      {"truncated file", signer.public_key_file(), good, data.substr(0, data.size() - 1), false,
       "does not match"},
      {"wrong key id", other_id.public_key_file(), good, data, false,
       "made with key 0807060504030201"},
      {"same id, other key", other_key.public_key_file(), good, data, false, "does not match"},
      {"bad trusted comment", signer.public_key_file(), swapped_comment, data, false,
       "trusted comment"},
  };
  for (const auto& c : cases) {
    Status st = check(c.pub, c.sig, c.message);
    EXPECT_EQ(st.ok(), c.ok) << c.name;
    // The error is read only when there is one. A row that wrongly passes has already been
    // reported by the line above.
    if (!c.ok && !st.ok()) {
      EXPECT_EQ(st.error().kind(), ErrorKind::Crypto) << c.name;
      EXPECT_NE(st.error().message().find(c.error), std::string::npos)
          << c.name << ": " << st.error().message();
    }
  }
}

TEST(Minisign, ChangingTheAlgorithmByteBreaksTheSignature) {
  const MinisignSigner signer;
  const std::string data = "payload";
  auto sig = parse_signature(signer.sign(data));
  auto key = parse_public_key(signer.public_key_file());
  ASSERT_TRUE(sig.ok() && key.ok());
  // The field is changed after parsing, so the signature bytes stay valid for the raw message
  // while verify is told to hash it first.
  sig->algorithm = Algorithm::Ed25519Prehashed;
  EXPECT_FALSE(verify(*key, *sig, data).ok());
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
  const MinisignSigner signer;
  const std::string pub = signer.public_key_file();
  // A key line holds 2 algorithm bytes, 8 id bytes and 32 key bytes; those 42 bytes make 56 base64
  // characters without padding.
  const std::string key_line = pub.substr(pub.find('\n') + 1, 56);

  // The bare key line and CR LF line ends are accepted.
  EXPECT_TRUE(parse_public_key(key_line).ok());
  std::string crlf = pub;
  // Only the comment line gets a CR here; the key line still ends in a plain LF.
  crlf.insert(crlf.find('\n'), "\r");
  EXPECT_TRUE(parse_public_key(crlf).ok());

  // 2 + 40 gives the 42 bytes of a real key, so the length is right and the algorithm letters
  // alone must cause the refusal.
  std::string secret_alg = "ES" + std::string(40, 'k');  // "ES": a secret-key line
  const std::string bad_keys[] = {
      "",
      "untrusted comment: minisign public key\n",
      "untrusted comment: x\n" + key_line.substr(0, 55) + "\n",     // not base64
      "untrusted comment: x\n" + key_line.substr(0, 52) + "\n",     // too short
      "untrusted comment: x\n" + base64_encode(secret_alg) + "\n",  // not an "Ed" key
      "comment without prefix\n" + key_line + "\n",
      pub + "extra line\n",
  };
  for (const auto& k : bad_keys) {
    auto r = parse_public_key(k);
    ASSERT_FALSE(r.ok()) << k;
    EXPECT_EQ(r.error().kind(), ErrorKind::Crypto);
  }

  const std::string sig = signer.sign("data");
  // Rebuilds the signature without the line at index drop, counted from 0. It relies on the signer
  // writing four lines that each end in a newline.
  auto lines = [&](int drop) {
    std::string out;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      auto end = sig.find('\n', start);
      if (i != drop) out += sig.substr(start, end - start + 1);
      start = end + 1;
    }
    return out;
  };
  std::string bad_alg = sig;
  // Four base64 characters carry three bytes, so this swaps the two algorithm letters and the
  // first id byte and leaves the length intact.
  bad_alg.replace(bad_alg.find('\n') + 1, 4, base64_encode(std::string("Ex\x01", 3)));
  std::string no_trusted_prefix = sig;
  // The search starts at 20 because the same words also occur inside "untrusted comment: " at
  // index 2. Only the space after "trusted" becomes a colon.
  no_trusted_prefix.replace(no_trusted_prefix.find("trusted comment: ", 20), 8, "trusted:");
  // Cuts the newline and the last base64 group. The line is still well-formed base64 but decodes
  // to 63 bytes instead of 64.
  std::string short_global = sig.substr(0, sig.size() - 5) + "\n";
  const std::string bad_sigs[] = {"",      lines(0),          lines(1),     lines(3),
                                  bad_alg, no_trusted_prefix, short_global, sig + "fifth line\n"};
  for (const auto& s : bad_sigs) {
    auto r = parse_signature(s);
    ASSERT_FALSE(r.ok()) << s;
    EXPECT_EQ(r.error().kind(), ErrorKind::Crypto);
  }
}

}  // namespace
}  // namespace bml::minisign
