// Key stores for tests: MemoryKeyStore keeps the item in memory (and counts calls);
// FailingKeyStore forwards to another store but fails its n-th call (1-based) the way a
// locked or absent Secret Service does. Not thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/key_store.h"

namespace bml::testing {

class MemoryKeyStore final : public platform::KeyStore {
 public:
  explicit MemoryKeyStore(std::optional<std::string> item = std::nullopt)
      : item_(std::move(item)) {}

  Result<std::optional<std::string>> load() override {
    ++loads_;
    return item_;
  }
  Status save(std::string_view bytes) override {
    ++saves_;
    item_ = std::string(bytes);
    return ok_status();
  }
  std::string_view backend_name() const override { return "Secret Service"; }
  std::string_view service() const override { return "app.brindlemark.lab"; }
  std::string_view account() const override { return platform::kMasterKeyAccount; }

  const std::optional<std::string>& item() const { return item_; }
  void set_item(std::optional<std::string> item) { item_ = std::move(item); }
  int loads() const { return loads_; }
  int saves() const { return saves_; }

 private:
  std::optional<std::string> item_;
  int loads_ = 0;
  int saves_ = 0;
};

class FailingKeyStore final : public platform::KeyStore {
 public:
  // Fails call number `fail_at` (counting loads and saves together); 0 never fails.
  FailingKeyStore(std::shared_ptr<platform::KeyStore> inner, int fail_at)
      : inner_(std::move(inner)), fail_at_(fail_at) {}

  Result<std::optional<std::string>> load() override {
    if (next_fails())
      return platform::key_store_unavailable(backend_name(), "the keyring is locked");
    return inner_->load();
  }
  Status save(std::string_view bytes) override {
    if (next_fails()) return platform::key_store_write_failed(backend_name(), "permission denied");
    return inner_->save(bytes);
  }
  std::string_view backend_name() const override { return inner_->backend_name(); }
  std::string_view service() const override { return inner_->service(); }
  std::string_view account() const override { return inner_->account(); }

  int calls() const { return calls_; }

 private:
  bool next_fails() { return ++calls_ == fail_at_; }

  std::shared_ptr<platform::KeyStore> inner_;
  int fail_at_;
  int calls_ = 0;
};

}  // namespace bml::testing
