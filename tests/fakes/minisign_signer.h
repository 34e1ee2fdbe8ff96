// A minisign signer for tests: makes an Ed25519 key pair with a key id and writes public-key
// and .minisig files the way minisign does, so verification is tested against real
// signatures made with a key the test owns. Not thread-safe.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/minisign.h"
#include "util/base64.h"

namespace bml::testing {

// The constructor makes one key pair, and the const methods derive everything from it, so
// public_key_file() verifies what sign() of the same object wrote. Two signers with the default id
// share that id but hold different keys, which gives a test a matching id with a signature that
// must fail.
class MinisignSigner {
 public:
  explicit MinisignSigner(minisign::KeyId key_id = {1, 2, 3, 4, 5, 6, 7, 8}) : key_id_(key_id) {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    // keygen allocates the key because `key` starts null. These calls report failure as 0 or a
    // negative number, hence the comparison with 1.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
      std::abort();
    }
    key_.reset(key);
  }

  const minisign::KeyId& key_id() const { return key_id_; }

  // The two-line public-key file.
  std::string public_key_file() const {
    std::array<std::uint8_t, 32> raw{};
    std::size_t len = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &len) != 1) std::abort();
    // The record is the algorithm letters, the key id and the raw key: 2 + 8 + 32 = 42 bytes, or
    // 56 base64 characters.
    std::string bytes = "Ed";
    bytes.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    bytes.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    return "untrusted comment: minisign public key " + minisign::key_id_hex(key_id_) + "\n" +
           base64_encode(bytes) + "\n";
  }

  // A .minisig file over `message`; `prehashed` signs its BLAKE2b-512 digest ("ED").
  std::string sign(std::string_view message, bool prehashed = false,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:update") const {
    std::string signed_part(message);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(message.data(), message.size(), digest, &n, EVP_blake2b512(), nullptr);
      signed_part.assign(reinterpret_cast<const char*>(digest), n);
    }
    std::string sig = raw_sign(signed_part);
    // The letters tell the verifier whether the signature covers the message itself or its 64-byte
    // digest.
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line += sig;
    // The global signature covers the raw signature bytes and then the comment text, without its
    // "trusted comment: " label or newline, so changing either one breaks it.
    std::string global = raw_sign(sig + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(global) +
           "\n";
  }

 private:
  std::string raw_sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string out(64, '\0');
    std::size_t len = out.size();
    // Ed25519 hashes internally, so the digest argument is null and the message goes in with one
    // call. `len` enters as the buffer's capacity; a signature fills all 64 bytes.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      std::abort();
    }
    return out;
  }

  minisign::KeyId key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace bml::testing
