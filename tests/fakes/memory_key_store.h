// Key stores for tests: MemoryKeyStore keeps the item in memory (and counts calls) and can
// play each state of a Secret Service: the item present and unlocked, present and locked
// (its unlock prompt accepted or dismissed), absent, or the service unreachable.
// FailingKeyStore forwards to another store but fails its n-th call (1-based) the way an
// unreachable Secret Service does. Set up a store before handing it over; its counters and
// states may then be read from the test's thread while a worker calls it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/key_store.h"

namespace bml::testing {

class MemoryKeyStore final : public platform::KeyStore {
 public:
  // What the unlock prompt of a locked item answers.
  enum class Prompt { Accept, Dismiss };

  explicit MemoryKeyStore(std::optional<std::string> item = std::nullopt)
      : item_(std::move(item)) {}

  Result<platform::KeyItemState> find() override {
    ++finds_;
    if (unreachable_) return unreachable();
    if (!item_) return platform::KeyItemState::Absent;
    return locked_ ? platform::KeyItemState::Locked : platform::KeyItemState::Unlocked;
  }
  Result<bool> unlock() override {
    ++unlocks_;
    if (unreachable_) return unreachable();
    if (!locked_) return true;
    if (prompt_hook_) prompt_hook_();
    if (prompt_ == Prompt::Dismiss) return false;
    locked_ = false;
    return true;
  }
  Result<std::optional<std::string>> load() override {
    ++loads_;
    if (unreachable_) return unreachable();
    if (item_ && locked_) return platform::key_store_locked(backend_name());
    return item_;
  }
  Status save(std::string_view bytes) override {
    ++saves_;
    if (unreachable_) return platform::key_store_write_failed(backend_name(), "no answer");
    item_ = std::string(bytes);
    return ok_status();
  }
  std::string_view backend_name() const override { return "Secret Service"; }
  std::string_view service() const override { return "app.brindlemark.lab"; }
  std::string_view account() const override { return platform::kMasterKeyAccount; }

  const std::optional<std::string>& item() const { return item_; }
  void set_item(std::optional<std::string> item) { item_ = std::move(item); }
  void set_locked(bool locked) { locked_ = locked; }
  bool locked() const { return locked_; }
  void set_prompt(Prompt answer) { prompt_ = answer; }
  void set_unreachable(bool unreachable) { unreachable_ = unreachable; }
  // Runs while the unlock prompt is up (on the caller's thread), before it is answered.
  void set_prompt_hook(std::function<void()> hook) { prompt_hook_ = std::move(hook); }
  int finds() const { return finds_; }
  int unlocks() const { return unlocks_; }
  int loads() const { return loads_; }
  int saves() const { return saves_; }

 private:
  AppError unreachable() const {
    return platform::key_store_unavailable(backend_name(),
                                           "The name org.freedesktop.secrets was not provided");
  }

  std::optional<std::string> item_;
  std::atomic<bool> locked_ = false;
  std::atomic<Prompt> prompt_ = Prompt::Accept;
  std::function<void()> prompt_hook_;
  std::atomic<bool> unreachable_ = false;
  std::atomic<int> finds_ = 0;
  std::atomic<int> unlocks_ = 0;
  std::atomic<int> loads_ = 0;
  std::atomic<int> saves_ = 0;
};

class FailingKeyStore final : public platform::KeyStore {
 public:
  // Fails call number `fail_at` (counting every call together); 0 never fails.
  FailingKeyStore(std::shared_ptr<platform::KeyStore> inner, int fail_at)
      : inner_(std::move(inner)), fail_at_(fail_at) {}

  Result<platform::KeyItemState> find() override {
    if (next_fails()) return unavailable();
    return inner_->find();
  }
  Result<bool> unlock() override {
    if (next_fails()) return unavailable();
    return inner_->unlock();
  }
  Result<std::optional<std::string>> load() override {
    if (next_fails()) return unavailable();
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
  AppError unavailable() const {
    return platform::key_store_unavailable(backend_name(), "the keyring is locked");
  }

  std::shared_ptr<platform::KeyStore> inner_;
  int fail_at_;
  int calls_ = 0;
};

}  // namespace bml::testing
