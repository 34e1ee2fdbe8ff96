/*
 * Turns minisign's key and signature texts into fixed-size structs and checks messages against
 * them with OpenSSL. Both parsers split the text into trimmed lines, decode the base64 and require
 * an exact length before copying fields from fixed offsets. verify() then compares the key ids,
 * checks the signature over the message or its digest, and last checks the global signature over
 * the trusted comment. It succeeds only when all of these pass, and nothing is kept between calls.
 */
#include "platform/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "util/base64.h"

namespace bml::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, but
// those in between are kept and count towards the line totals the parsers require.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Files written on other systems end lines with CR LF; trailing blanks carry nothing.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// `what` names the part being decoded, so the error tells which line is bad without quoting it.
Result<std::string> decode(std::string_view line, std::string_view what) {
  auto decoded = base64_decode(line);
  if (!decoded.bytes) {
    return AppError::crypto(std::string(what) + " is not valid base64 (" + decoded.error + ")");
  }
  return std::move(*decoded.bytes);
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `sig` must point at 64 bytes. A failure inside OpenSSL also returns false, so callers cannot
// tell it from a mismatch.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL therefore takes the
  // message in one EVP_DigestVerify call, not in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

// Bytes 01 02 03 04 05 06 07 08 give "0807060504030201": the byte order is reversed, but the high
// digit of each byte still comes first.
std::string key_id_hex(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // minisign prints the id as a little-endian 64-bit number, so the last byte comes first.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    key_line = lines[1];
  } else if (lines.size() == 1) {
    // A lone line is taken as the bare key; a lone comment line gets this far and fails in the
    // base64 decoding.
    key_line = lines[0];
  } else {
    return AppError::crypto(
        "the public key is not a minisign public key (a comment line and a key line)");
  }
  auto raw = decode(key_line, "the public key");
  if (!raw.ok()) return raw.error();
  // The layout is a 2-byte algorithm tag, the 8-byte key id and the 32-byte key, which puts the
  // key at offset 10.
  if (raw->size() != 2 + 8 + 32) {
    return AppError::crypto("the public key has " + std::to_string(raw->size()) +
                            " bytes instead of 42");
  }
  // Keys carry "Ed" for both algorithms; "ED" is accepted only in signatures.
  if (raw->compare(0, 2, "Ed") != 0) {
    return AppError::crypto("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return AppError::crypto(
        "the signature is not a minisign signature (untrusted comment, signature, trusted "
        "comment, global signature)");
  }
  auto raw = decode(lines[1], "the signature");
  if (!raw.ok()) return raw.error();
  if (raw->size() != 2 + 8 + 64) {
    return AppError::crypto("the signature has " + std::to_string(raw->size()) +
                            " bytes instead of 74");
  }
  Signature sig;
  // The tags differ only in the case of the second letter, and the choice decides what verify()
  // checks the signature over.
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.algorithm = Algorithm::Ed25519;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.algorithm = Algorithm::Ed25519Prehashed;
  } else {
    return AppError::crypto("the signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);

  // The prefix is cut off because the global signature covers the comment's text alone.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode(lines[3], "the global signature");
  if (!global.ok()) return global.error();
  if (global->size() != 64) {
    return AppError::crypto("the global signature has " + std::to_string(global->size()) +
                            " bytes instead of 64");
  }
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  // The id is only a label in the file and proves nothing by itself; comparing it first gives a
  // clearer error than a failed signature check.
  if (signature.key_id != key.key_id) {
    return AppError::crypto("the signature was made with key " + key_id_hex(signature.key_id) +
                            ", not with the trusted key " + key_id_hex(key.key_id));
  }
  const auto* msg = reinterpret_cast<const std::uint8_t*>(message.data());
  bool good = false;
  if (signature.algorithm == Algorithm::Ed25519) {
    good = ed25519_verify(key, signature.signature.data(), msg, message.size());
  } else {
    // For the prehashed form the signed data is this 64-byte digest, not the message.
    std::uint8_t digest[64];
    unsigned int digest_len = 0;
    if (EVP_Digest(msg, message.size(), digest, &digest_len, EVP_blake2b512(), nullptr) != 1 ||
        digest_len != sizeof digest) {
      return AppError::crypto("cannot compute the BLAKE2b-512 digest");
    }
    good = ed25519_verify(key, signature.signature.data(), digest, sizeof digest);
  }
  if (!good) return AppError::crypto("the signature does not match the signed data");

  // The global signature covers the signature and the trusted comment, so the comment cannot
  // be changed or moved to another signature without the secret key.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The order is fixed: the 64 raw signature bytes, then the comment. A 5-character comment makes
  // 69 bytes.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature.data(), global.data(), global.size())) {
    return AppError::crypto("the signature's trusted comment does not match its global signature");
  }
  return ok_status();
}

}  // namespace bml::minisign
