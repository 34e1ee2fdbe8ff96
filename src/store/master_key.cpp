#include "store/master_key.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "util/thread_entry.h"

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

// An unlock prompt, waited for on a thread of its own: a fetch stops waiting after its bound
// and the prompt stays up for the user to answer, or for a later fetch to wait on.
struct MasterKey::PendingUnlock {
  std::mutex mu;
  std::condition_variable answered;
  std::optional<Result<bool>> outcome;  // guarded by mu
};

MasterKey::MasterKey(std::shared_ptr<platform::KeyStore> store,
                     std::chrono::milliseconds unlock_wait)
    : store_(std::move(store)), unlock_wait_(unlock_wait) {}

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

void MasterKey::forget_answered_unlock() {
  if (!unlock_) return;
  {
    std::lock_guard lock(unlock_->mu);
    if (!unlock_->outcome) return;  // still up
  }
  unlock_.reset();  // answered while no fetch waited: the store is asked afresh
}

Result<bool> MasterKey::unlock_within_bound() {
  if (!unlock_) {
    auto pending = std::make_shared<PendingUnlock>();
    const std::string backend(store_->backend_name());
    try {
      std::thread([store = store_, pending, backend] {
        Result<bool> r = false;
        if (auto escaped = catch_escaped([&] { r = store->unlock(); })) {
          r = platform::key_store_unavailable(backend, *escaped);
        }
        std::lock_guard lock(pending->mu);
        pending->outcome = std::move(r);
        pending->answered.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      return platform::key_store_unavailable(backend, e.what());
    }
    unlock_ = std::move(pending);
  }
  std::unique_lock lock(unlock_->mu);
  if (!unlock_->answered.wait_for(lock, unlock_wait_,
                                  [&] { return unlock_->outcome.has_value(); })) {
    lock.unlock();
    // Not answered in time, but the keyring may have been unlocked another way meanwhile (the
    // desktop's own dialog, a login): the item's state shows that without a prompt. Still
    // locked: locked for now, and the prompt stays up.
    auto state = store_->find();
    return state.ok() && *state == platform::KeyItemState::Unlocked;
  }
  Result<bool> out = std::move(*unlock_->outcome);
  lock.unlock();
  unlock_.reset();
  return out;
}

Result<std::optional<MasterKeyBytes>> MasterKey::fetch_locked() {
  using Out = std::optional<MasterKeyBytes>;
  if (auto hit = cached()) return Out(*hit);
  if (!store_) return platform::key_store_unavailable(backend_name(), "no key store");

  // While the prompt an earlier fetch showed is still up, a locked item waits for that prompt
  // rather than showing another; one unlocked another way meanwhile is read at once.
  auto state = store_->find();
  if (!state.ok()) return state.error();
  forget_answered_unlock();
  if (*state == platform::KeyItemState::Absent) return Out();
  if (*state == platform::KeyItemState::Locked) {
    auto unlocked = unlock_within_bound();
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
  bool turn = false;
  {
    std::lock_guard lock(cell_mu_);
    if (!cell_ && fetching_) {
      waiting_.push_back({std::move(then), fetches_});
      return;
    }
    turn = !cell_;
    fetching_ = fetching_ || turn;
  }
  if (!turn) {
    then(ok_status());
    return;
  }
  take_turns(std::move(then));
}

void MasterKey::take_turns(std::function<void(Status)> then) {
  // A step that throws still ends its turn and hands on, so calls kept meanwhile are never
  // left behind; the first exception goes on once none is left.
  std::exception_ptr escaped;
  const auto run = [&escaped](const std::function<void(Status)>& step, const Status& st) {
    try {
      step(st);
    } catch (...) {
      if (!escaped) escaped = std::current_exception();
    }
  };
  while (then) {
    run(then, ok_status());  // with the turn, `then` makes the fetch, and may wait on the prompt
    TurnHandOff hand = end_turn();
    for (const auto& step : hand.sharing) run(step, hand.outcome);
    then = std::move(hand.next);
  }
  if (escaped) std::rethrow_exception(escaped);
}

MasterKey::TurnHandOff MasterKey::end_turn() {
  TurnHandOff out{{}, ok_status(), nullptr};
  std::lock_guard lock(cell_mu_);
  if (!cell_ && last_error_) out.outcome = *last_error_;
  std::vector<Kept> later;
  for (Kept& k : waiting_) {
    // Only a call that waited while a fetch ran shares its outcome. One kept after the
    // outcome was known (the page calling again once it saw the failure) asks again.
    if (cell_ || k.seen != fetches_) {
      out.sharing.push_back(std::move(k.then));
    } else {
      later.push_back(std::move(k));
    }
  }
  waiting_.clear();
  if (later.empty()) {
    fetching_ = false;
    return out;
  }
  out.next = std::move(later.front().then);  // the next turn; the others wait for its fetch
  for (std::size_t i = 1; i < later.size(); ++i) waiting_.push_back(std::move(later[i]));
  return out;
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
