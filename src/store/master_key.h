// The 32-byte AES-256-GCM key under which secret settings are stored, held in the OS key
// store and cached in memory after the first successful fetch or creation. The cache is filled
// once and never cleared (a wipe keeps it, as it keeps the key store item). Thread-safe; the
// first call may block on the key store.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/app_error.h"
#include "platform/key_store.h"

namespace bml::store {

inline constexpr std::size_t kMasterKeySize = 32;
using MasterKeyBytes = std::array<unsigned char, kMasterKeySize>;

class MasterKey {
 public:
  explicit MasterKey(std::shared_ptr<platform::KeyStore> store);
  ~MasterKey();
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;

  // The key: from the cache, else from the key store, else a new random key saved there.
  // Errors are Crypto: the store's own (unavailable, write failed), an item of the wrong size,
  // or a failing random source. Failures are not cached; the next call asks the store again.
  Result<MasterKeyBytes> get();

 private:
  std::shared_ptr<platform::KeyStore> store_;
  std::mutex mu_;
  std::optional<MasterKeyBytes> cell_;  // guarded by mu_
};

// Fills `out` from the operating system's secure random source; fails with Crypto carrying
// the source's description.
Status secure_random(std::span<unsigned char> out);

}  // namespace bml::store
