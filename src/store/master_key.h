// The 32-byte AES-256-GCM key under which secret settings are stored, held in the OS key
// store and cached in memory after the first successful fetch or creation. The cache is filled
// once and never cleared (a wipe keeps it, as it keeps the key store item). Thread-safe; a
// fetch may block on the key store (an unlock prompt), so it is never made on the GTK main
// thread.
//
// A new key is made only when the key store answers that no item exists, locked or not, and
// only by a write: a key made for a read could not decrypt what was stored under the old one.
// A locked item whose unlock is dismissed, or a store that cannot be reached, is an error, and
// the next call asks again; calls that waited for that fetch share its error. An unlock prompt
// left unanswered is waited for only so long: the fetch then asks the item's state once more
// (no prompt) and fails as locked unless the keyring was unlocked another way meanwhile; the
// prompt stays up, and the fetches that follow ask the state first and, while the item is
// locked, wait for that same prompt rather than showing another.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/app_error.h"
#include "platform/key_store.h"

namespace bml::store {

inline constexpr std::size_t kMasterKeySize = 32;
using MasterKeyBytes = std::array<unsigned char, kMasterKeySize>;

// Asked before a new key is made over an absent item: ok, or the refusal to return.
using CreateCheck = std::function<Status()>;

// How long a fetch waits for an unlock prompt before it asks the item's state again.
inline constexpr std::chrono::milliseconds kUnlockWait{60'000};

class MasterKey {
 public:
  explicit MasterKey(std::shared_ptr<platform::KeyStore> store,
                     std::chrono::milliseconds unlock_wait = kUnlockWait);
  ~MasterKey();
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;

  // The existing key: from the cache, else from the key store, unlocking the item first when
  // it is locked. nullopt when the store holds no item (nothing is made). Errors are Crypto:
  // the store's own (unavailable, locked), or an item of the wrong size. Not cached.
  Result<std::optional<MasterKeyBytes>> get_existing();

  // As get_existing(), but when the store holds no item and `may_create` agrees, a new random
  // key saved there. Adds the errors of `may_create`, of saving and of the random source.
  Result<MasterKeyBytes> get_or_create(const CreateCheck& may_create);

  // For a caller about to need the key that must not wait on another caller's fetch (the
  // dispatcher's workers). `then` runs on this thread at once when the key is cached, or when
  // no other with_fetch_turn() caller is running: it then has the turn, and its own
  // get_existing() or get_or_create() makes the fetch (which may wait on the unlock prompt, so
  // never on the GTK main thread). While a turn is running, `then` is kept instead and runs
  // on that caller's thread once its `then` has returned: a burst of calls holds one thread
  // and sees one prompt. A kept `then` is handed the failure of a fetch that ended after it
  // was kept and left no key cached, else ok (the key is cached, or it makes its own fetch).
  // One kept after such an outcome was known (a call made once the page saw the failure)
  // never gets that outcome: it takes the next turn on the same thread.
  void with_fetch_turn(std::function<void(Status)> then);

  // How many calls with_fetch_turn() keeps for the turn running now (tests).
  std::size_t test_kept() const;

  // The key when a fetch has already filled the cache; never asks the key store.
  std::optional<MasterKeyBytes> cached() const;

  // How messages name the key store ("Secret Service").
  std::string_view backend_name() const;

 private:
  Result<std::optional<MasterKeyBytes>> fetch_locked();  // fetch_mu_ held
  // Takes fetch_mu_ into `held`, then fetches unless a fetch that ended meanwhile failed.
  Result<std::optional<MasterKeyBytes>> fetch_shared(std::unique_lock<std::mutex>& held);
  MasterKeyBytes fill(const MasterKeyBytes& key);

  struct PendingUnlock;
  // The item's unlock, waited for at most unlock_wait_ (fetch_mu_ held).
  Result<bool> unlock_within_bound();
  // Forgets an unlock that an earlier fetch stopped waiting for once it has been answered, so
  // the next locked item shows a prompt of its own; one still up is kept (fetch_mu_ held).
  void forget_answered_unlock();

  // A call kept for the outcome of the turn running, with the count of fetches ended when it
  // came.
  struct Kept {
    std::function<void(Status)> then;
    std::uint64_t seen;
  };
  // What ending a turn hands on: the kept calls that share its outcome, and the `then` of the
  // call that takes the next turn (null when the turn is over).
  struct TurnHandOff {
    std::vector<std::function<void(Status)>> sharing;
    Status outcome;
    std::function<void(Status)> next;
  };
  TurnHandOff end_turn();
  void take_turns(std::function<void(Status)> then);

  std::shared_ptr<platform::KeyStore> store_;
  const std::chrono::milliseconds unlock_wait_;
  std::mutex fetch_mu_;                    // one conversation with the key store at a time
  std::shared_ptr<PendingUnlock> unlock_;  // the prompt shown last; guarded by fetch_mu_
  mutable std::mutex cell_mu_;             // never held across a key store call
  std::optional<MasterKeyBytes> cell_;     // guarded by cell_mu_
  std::uint64_t fetches_ = 0;              // fetches ended; guarded by cell_mu_
  std::optional<AppError> last_error_;     // of the last one; guarded by cell_mu_
  bool fetching_ = false;                  // a with_fetch_turn() caller has the turn; cell_mu_
  std::vector<Kept> waiting_;              // kept for the turn's outcome; cell_mu_
};

// Fills `out` from the operating system's secure random source; fails with Crypto carrying
// the source's description.
Status secure_random(std::span<unsigned char> out);

}  // namespace bml::store
