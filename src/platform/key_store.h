// Where the secrets master key lives outside the database: one item of the operating
// system's secret store, named by a service (the application identifier) and an account.
// Implementations: the Secret Service on Linux (platform/linux/secret_service_key_store.*) and
// in-memory fakes in tests. Calls may block (D-Bus, an unlock prompt), so they are never made on
// the GTK main thread. store::MasterKey makes them one at a time, except that an unlock() whose
// prompt outlasts its caller's wait goes on on a thread of its own: find(), load() and save()
// may then run while it waits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace bml::platform {

inline constexpr std::string_view kMasterKeyAccount = "secrets-master-key";

// What the store holds under the item's name, asked without unlocking anything.
enum class KeyItemState { Absent, Unlocked, Locked };

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // Whether the item exists, locked or not; never shows a prompt. Absent only when the store
  // answered that no such item exists at all. Fails with key_store_unavailable() when the
  // store cannot be asked.
  virtual Result<KeyItemState> find() = 0;

  // Asks for the item to be unlocked, which may show a prompt and wait for the user. True when
  // it is now unlocked, false when the prompt was dismissed. Fails with key_store_unavailable().
  virtual Result<bool> unlock() = 0;

  // The bytes (of whatever length) of the unlocked item; never shows a prompt. nullopt when no
  // item exists any more; key_store_locked() when it is locked; key_store_unavailable().
  virtual Result<std::optional<std::string>> load() = 0;

  // Creates the item, or replaces its bytes when it exists. Fails with a Crypto error made
  // with key_store_write_failed().
  virtual Status save(std::string_view bytes) = 0;

  // How messages name the store ("Secret Service"), and the item's service and account.
  virtual std::string_view backend_name() const = 0;
  virtual std::string_view service() const = 0;
  virtual std::string_view account() const = 0;
};

// The store refused or could not be reached; `description` is the store's own text.
inline AppError key_store_unavailable(std::string_view backend, std::string_view description) {
  std::string msg(backend);
  msg += " is unavailable (";
  msg += description;
  msg += "). Unlock your login keyring and retry.";
  return AppError::crypto(std::move(msg));
}

// The item exists but stays locked (its unlock prompt was dismissed).
inline AppError key_store_locked(std::string_view backend) {
  std::string msg("the ");
  msg += backend;
  msg += " is locked: unlock the keyring and try again";
  return AppError::crypto(std::move(msg));
}

inline AppError key_store_write_failed(std::string_view backend, std::string_view description) {
  std::string msg(backend);
  msg += " write failed: ";
  msg += description;
  return AppError::crypto(std::move(msg));
}

}  // namespace bml::platform
