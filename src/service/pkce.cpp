/*
 * Builds a sign-in pair from random bytes. make_pkce_pair draws 32 bytes and encodes them as the
 * verifier, and pkce_challenge then hashes that encoded text, not the raw bytes. Both strings
 * leave through base64url_unpadded, so they share one alphabet.
 */
#include "service/pkce.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/base64.h"

namespace bml::service {

std::string base64url_unpadded(std::string_view bytes) {
  // 32 bytes encode to 44 characters ending in one "=", which leaves 43 once the padding is
  // dropped.
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &len, EVP_sha256(), nullptr) !=
      1) {
    std::abort();  // SHA-256 over memory cannot fail short of a broken OpenSSL
  }
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), len));
}

Result<PkcePair> make_pkce_pair() {
  std::array<char, 32> bytes{};
  std::size_t got = 0;
  // getrandom may hand back fewer bytes than asked for, so each round continues at the offset
  // reached so far.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before any byte: just ask again
      return AppError::crypto(std::string("system random generator: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  PkcePair pair;
  pair.verifier = base64url_unpadded(std::string_view(bytes.data(), bytes.size()));
  pair.challenge = pkce_challenge(pair.verifier);
  pair.method = "S256";
  return pair;
}

Json to_json(const PkcePair& pair) {
  Json out = Json::object();
  out["verifier"] = pair.verifier;
  out["challenge"] = pair.challenge;
  out["method"] = pair.method;
  return out;
}

}  // namespace bml::service
