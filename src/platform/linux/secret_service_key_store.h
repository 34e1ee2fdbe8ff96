// The master-key item in the freedesktop Secret Service (gnome-keyring, KeePassXC, ...) through
// libsecret: attributes service = the application identifier and account
// "secrets-master-key", the secret being the raw key bytes. Items are searched for without
// unlocking, so a locked item is told apart from a missing one; only unlock() shows a prompt.
// Every call is a synchronous D-Bus round trip (unlock() waits for the user): never on the GTK
// main thread. No plaintext fallback: without a Secret Service every call fails.
#pragma once

#include <memory>
#include <string>

#include "platform/key_store.h"

namespace bml::platform {

class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::string service_identifier);

  Result<KeyItemState> find() override;
  Result<bool> unlock() override;
  Result<std::optional<std::string>> load() override;
  Status save(std::string_view bytes) override;
  std::string_view backend_name() const override { return "Secret Service"; }
  std::string_view service() const override { return service_; }
  std::string_view account() const override { return kMasterKeyAccount; }

  // Test hook: removes the item if present (tests use a service name of their own).
  Status test_remove_item();

 private:
  std::string service_;
};

std::unique_ptr<KeyStore> make_secret_service_key_store(std::string service_identifier);

}  // namespace bml::platform
