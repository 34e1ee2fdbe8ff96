/*
 * Turns secret settings into their stored text and back. Encryption lays nonce, ciphertext and tag
 * end to end in one buffer and writes it as base64 behind a prefix; decryption picks its path from
 * the prefix and cuts the buffer apart by the same two sizes. The key comes from the caller's
 * MasterKey, is copied to the stack for one operation and is wiped on return. A separate check
 * predicts whether decryption would reach the key store, so it has to follow the same steps.
 */
#include "store/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <memory>

#include "util/base64.h"
#include "util/utf8.h"

namespace bml::store {

namespace {

// The prefix decides how a stored value is read, so changing one makes existing rows unreadable.
// The SQL in settings.cpp repeats this one as a literal of length 4.
constexpr std::string_view kKc1 = "kc1:";
constexpr std::string_view kB64 = "b64:";
constexpr std::string_view kDpapi = "dpapi:";
// Both sizes are part of the stored layout: a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes before
// base64.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Used once a key was found: a payload too short for a tag, a failed context and a failed tag
// check all give this text.
const char kCouldNotDecrypt[] =
    "could not decrypt the stored secret \xE2\x80\x94 the Secret Service master key is missing "
    "or was replaced. Re-enter the value in Settings.";
// Some providers (KeePassXC among them) find nothing while their database is locked, so an
// item not found is no proof that the key is gone.
const char kNoKeyFound[] =
    "could not decrypt the stored secret \xE2\x80\x94 the Secret Service shows no master key: "
    "the keyring may be locked or missing. Unlock it first, then try again.";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Wipes key material held on the stack when it goes out of scope.
struct KeyGuard {
  // A reference, so the destructor wipes the caller's variable itself; declare the guard right
  // after the key so that every later return passes through it.
  MasterKeyBytes& key;
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Rejected bytes may be decrypted plaintext, so they are wiped before the error goes out.
Result<std::string> checked_utf8(std::string bytes) {
  if (auto err = utf8_error(bytes)) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return AppError::crypto(*err);
  }
  return bytes;
}

Result<std::string> decode_base64(std::string_view text) {
  auto r = base64_decode(text);
  if (!r.bytes) return AppError::crypto(r.error);
  return std::move(*r.bytes);
}

}  // namespace

Result<std::string> encrypt_secret(MasterKey& master, std::string_view plaintext,
                                   const CreateCheck& may_create) {
  std::array<unsigned char, kNonceSize> nonce{};
  // A failed draw returns before get_or_create could make a key that nothing is encrypted under.
  if (auto st = secure_random(nonce); !st.ok()) return st.error();
  auto key_r = master.get_or_create(may_create);
  if (!key_r.ok()) return key_r.error();
  MasterKeyBytes key = *key_r;
  KeyGuard guard{key};

  const AppError failed = AppError::crypto("AES-GCM encryption failed");
  // EVP takes lengths as int; subtracting the 28 added bytes keeps the whole payload within that
  // range too.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize) return failed;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failed;
  std::string payload(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(payload.data());
  std::copy(nonce.begin(), nonce.end(), out);
  int len = 0;
  // GCM ciphertext is as long as the plaintext, so the final step adds no bytes, and the tag
  // exists only after it. With 5 bytes of plaintext, the ciphertext starts at offset 12 and the
  // tag at 17.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + kNonceSize + plaintext.size()) != 1) {
    return failed;
  }
  return std::string(kKc1) + base64_encode(payload);
}

bool needs_master_key_fetch(const MasterKey& key, std::string_view stored) {
  if (stored.size() < kKc1.size() || !stored.starts_with(kKc1) || key.cached()) return false;
  if (stored.size() >= kDpapi.size() && stored.starts_with(kDpapi)) return false;
  // Only a payload that decodes and is longer than a nonce gets as far as the key.
  auto r = base64_decode(stored.substr(kKc1.size()));
  // A payload of 13 to 27 bytes counts although it cannot hold a tag, because decrypt_secret
  // fetches the key before it checks for one.
  return r.bytes && r.bytes->size() > kNonceSize;
}

Result<std::string> decrypt_secret(MasterKey& master, std::string_view stored) {
  if (stored.size() >= kDpapi.size() && stored.starts_with(kDpapi)) {
    return AppError::crypto("DPAPI ciphertext present but the `dpapi` feature is not enabled");
  }
  if (stored.size() >= kKc1.size() && stored.starts_with(kKc1)) {
    auto payload = decode_base64(stored.substr(kKc1.size()));
    if (!payload.ok()) return payload.error();
    if (payload->size() <= kNonceSize) return AppError::crypto("stored secret is truncated");
    auto key_r = master.get_existing();
    if (!key_r.ok()) return key_r.error();
    if (!key_r->has_value()) return AppError::crypto(kNoKeyFound);
    MasterKeyBytes key = **key_r;
    KeyGuard guard{key};

    std::string_view rest = std::string_view(*payload).substr(kNonceSize);
    // Exactly 16 bytes left is valid: the ciphertext is then empty and so is the plaintext.
    if (rest.size() < kTagSize) return AppError::crypto(kCouldNotDecrypt);
    const std::string_view cipher = rest.substr(0, rest.size() - kTagSize);
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(bytes_of(rest) + cipher.size(), kTagSize, tag.begin());

    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return AppError::crypto(kCouldNotDecrypt);
    std::string plain(cipher.size(), '\0');
    int len = 0;
    // GCM's tag check in EVP_DecryptFinal_ex compares in constant time.
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                 bytes_of(*payload)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                bytes_of(cipher), static_cast<int>(cipher.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                  tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                                  &len) == 1;
    // The update step has already written plaintext before the tag is checked, so a failure wipes
    // those unverified bytes.
    if (!ok) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return AppError::crypto(kCouldNotDecrypt);
    }
    return checked_utf8(std::move(plain));
  }
  if (stored.size() >= kB64.size() && stored.starts_with(kB64)) {
    auto bytes = decode_base64(stored.substr(kB64.size()));
    if (!bytes.ok()) return bytes.error();
    return checked_utf8(std::move(bytes).value());
  }
  return AppError::crypto("unrecognized secret format");
}

}  // namespace bml::store
