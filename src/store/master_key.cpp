#include "store/master_key.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace bml::store {

Status secure_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before any bytes: just ask again
      return AppError::crypto(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

MasterKey::MasterKey(std::shared_ptr<platform::KeyStore> store) : store_(std::move(store)) {}

MasterKey::~MasterKey() {
  if (cell_) OPENSSL_cleanse(cell_->data(), cell_->size());
}

std::optional<MasterKeyBytes> MasterKey::cached() const {
  std::lock_guard lock(cell_mu_);
  return cell_;
}

std::size_t MasterKey::test_kept() const {
  std::lock_guard lock(cell_mu_);
  return waiting_.size();
}

std::string_view MasterKey::backend_name() const {
  return store_ ? store_->backend_name() : std::string_view("Secret Service");
}

MasterKeyBytes MasterKey::fill(const MasterKeyBytes& key) {
  std::lock_guard lock(cell_mu_);
  if (!cell_) cell_ = key;
  return *cell_;
}

Result<std::optional<MasterKeyBytes>> MasterKey::fetch_locked() {
  using Out = std::optional<MasterKeyBytes>;
  if (auto hit = cached()) return Out(*hit);
  if (!store_) return platform::key_store_unavailable(backend_name(), "no key store");

  auto state = store_->find();
  if (!state.ok()) return state.error();
  if (*state == platform::KeyItemState::Absent) return Out();
  if (*state == platform::KeyItemState::Locked) {
    auto unlocked = store_->unlock();
    if (!unlocked.ok()) return unlocked.error();
    if (!*unlocked) return platform::key_store_locked(store_->backend_name());
  }
  auto loaded = store_->load();
  if (!loaded.ok()) return loaded.error();
  // Gone between the search and the read: not proof that no key exists, so ask again later.
  if (!loaded->has_value()) {
    return platform::key_store_unavailable(store_->backend_name(),
                                           "the item went away while it was read");
  }
  std::string& bytes = **loaded;
  if (bytes.size() != kMasterKeySize) {
    std::string msg(store_->backend_name());
    msg += " item ";
    msg += store_->service();
    msg += "/";
    msg += store_->account();
    msg += " holds " + std::to_string(bytes.size()) + " bytes, expected " +
           std::to_string(kMasterKeySize);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return AppError::crypto(std::move(msg));
  }
  MasterKeyBytes key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  Out out(fill(key));
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

Result<std::optional<MasterKeyBytes>> MasterKey::fetch_shared(std::unique_lock<std::mutex>& held) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(cell_mu_);
    seen = fetches_;
  }
  held = std::unique_lock(fetch_mu_);
  {
    std::lock_guard lock(cell_mu_);
    if (cell_) return std::optional<MasterKeyBytes>(*cell_);
    // A fetch that failed while this caller waited for it answers for the caller too: one
    // prompt for a burst of calls, not one after another.
    if (fetches_ != seen && last_error_) return *last_error_;
  }
  auto result = fetch_locked();
  std::lock_guard lock(cell_mu_);
  ++fetches_;
  if (result.ok()) {
    last_error_.reset();
  } else {
    last_error_ = result.error();
  }
  return result;
}

void MasterKey::with_fetch_turn(std::function<void(Status)> then) {
  std::uint64_t seen = 0;
  bool turn = false;
  {
    std::lock_guard lock(cell_mu_);
    if (!cell_ && fetching_) {
      waiting_.push_back(std::move(then));
      return;
    }
    turn = !cell_;
    fetching_ = fetching_ || turn;
    seen = fetches_;
  }
  if (!turn) {
    then(ok_status());
    return;
  }
  // The turn ends however `then` does, so calls kept meanwhile are never left behind.
  struct TurnEnd {
    MasterKey& key;
    std::uint64_t seen;
    ~TurnEnd() {
      std::vector<std::function<void(Status)>> kept;
      Status outcome = ok_status();
      {
        std::lock_guard lock(key.cell_mu_);
        key.fetching_ = false;
        kept.swap(key.waiting_);
        if (!key.cell_ && key.fetches_ != seen && key.last_error_) outcome = *key.last_error_;
      }
      for (auto& step : kept) step(outcome);
    }
  } end{*this, seen};
  then(ok_status());  // with the turn, `then` makes the fetch, and may wait on the prompt
}

Result<std::optional<MasterKeyBytes>> MasterKey::get_existing() {
  if (auto hit = cached()) return std::optional<MasterKeyBytes>(*hit);
  std::unique_lock<std::mutex> held;
  return fetch_shared(held);
}

Result<MasterKeyBytes> MasterKey::get_or_create(const CreateCheck& may_create) {
  if (auto hit = cached()) return *hit;
  std::unique_lock<std::mutex> held;  // kept until a new key is saved: only one is made
  auto existing = fetch_shared(held);
  if (!existing.ok()) return existing.error();
  if (existing->has_value()) return **existing;

  if (may_create) {
    if (auto st = may_create(); !st.ok()) return st.error();
  }
  MasterKeyBytes key{};
  if (auto st = secure_random(key); !st.ok()) return st.error();
  std::string_view view(reinterpret_cast<const char*>(key.data()), key.size());
  if (auto st = store_->save(view); !st.ok()) {
    OPENSSL_cleanse(key.data(), key.size());
    return st.error();
  }
  MasterKeyBytes out = fill(key);
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

}  // namespace bml::store
