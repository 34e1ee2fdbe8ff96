// The PKCE pair of one sign-in (RFC 7636, method S256): a verifier of 32 bytes from the
// system's random generator and its SHA-256 challenge, both unpadded base64url (43
// characters). Safe from any thread; holds no state.
#pragma once

#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json.h"

namespace bml::service {

struct PkcePair {
  std::string verifier;
  std::string challenge;
  std::string method;  // always "S256"
};

// A fresh pair. Fails with Crypto only when the system's random generator cannot be read.
Result<PkcePair> make_pkce_pair();

// The S256 challenge of a verifier: unpadded base64url of SHA-256 over its characters.
std::string pkce_challenge(std::string_view verifier);

// RFC 4648 base64url without "=" padding.
std::string base64url_unpadded(std::string_view bytes);

// {verifier, challenge, method}, in that order.
Json to_json(const PkcePair& pair);

}  // namespace bml::service
