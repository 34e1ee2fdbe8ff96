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

// The "kc1:" value for `plaintext`. Draws the nonce before fetching the key. Fails with Crypto.
Result<std::string> encrypt_secret(MasterKey& key, std::string_view plaintext);

// The plaintext of a stored value, which must be valid UTF-8. Fails with Crypto; the key is
// fetched only for a well-formed "kc1:" value.
Result<std::string> decrypt_secret(MasterKey& key, std::string_view stored);

}  // namespace bml::store
