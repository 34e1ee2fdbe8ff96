// Minisign signatures: parsing public-key and signature files and verifying a message against
// them. Both algorithms minisign writes are accepted: "Ed" (Ed25519 over the message itself)
// and "ED" (Ed25519 over the message's BLAKE2b-512 digest). The global signature, which binds
// the trusted comment to the signature, is always checked too. Pure functions over OpenSSL;
// safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace bml::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Ed25519, Ed25519Prehashed };  // "Ed", "ED"

struct Signature {
  Algorithm algorithm = Algorithm::Ed25519;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Parses a public-key file ("untrusted comment: ..." then the base64 key line) or the bare
// base64 key line. Fails with Crypto naming what is wrong; never quotes the input.
Result<PublicKey> parse_public_key(std::string_view text);

// Parses a .minisig file: untrusted comment, signature line, trusted comment, global
// signature line (LF or CR LF line ends). Fails with Crypto.
Result<Signature> parse_signature(std::string_view text);

// Succeeds when `signature` was made by `key` over `message` and its trusted comment is
// authentic. Fails with Crypto: another key id, a signature that does not match, or a trusted
// comment whose global signature does not match.
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_hex(const KeyId& id);

}  // namespace bml::minisign
