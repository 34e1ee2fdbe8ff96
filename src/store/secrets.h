// The stored form of secret settings. Written: "kc1:" + base64(nonce ‖ ciphertext ‖ tag),
// AES-256-GCM under the master key with a fresh 96-bit nonce and no associated data. Read:
// "kc1:", the legacy plain "b64:" form, and a refusal for "dpapi:". Stateless apart from the
// master key; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/app_error.h"
#include "store/master_key.h"

namespace bml::store {

// The "kc1:" value for `plaintext`. Draws the nonce before fetching the key; a new key is made
// only when the key store holds none and `may_create` agrees (MasterKey::get_or_create). Fails
// with Crypto, or with the refusal of `may_create`.
Result<std::string> encrypt_secret(MasterKey& key, std::string_view plaintext,
                                   const CreateCheck& may_create);

// The plaintext of a stored value, which must be valid UTF-8. Fails with Crypto; the key is
// fetched only for a well-formed "kc1:" value, and never made: with no key in the key store
// the value cannot be decrypted.
Result<std::string> decrypt_secret(MasterKey& key, std::string_view stored);

// Whether decrypt_secret() of `stored` would have to ask the key store (a "kc1:" value that
// gets as far as the key while the master key is not cached), which may wait on a prompt.
bool needs_master_key_fetch(const MasterKey& key, std::string_view stored);

}  // namespace bml::store
