// Names held by running jobs, so that two jobs never work on the same file at once: a claim is
// refused while another holds its name, and a claim lets the name go when it is destroyed.
// Thread-safe; a ClaimSet must outlive its claims (the sets are process-wide statics).
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace bml {

class ClaimSet {
 public:
  class Claim {
   public:
    Claim(Claim&& other) noexcept
        : set_(std::exchange(other.set_, nullptr)), name_(std::move(other.name_)) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
      if (set_ != nullptr) set_->release(name_);
    }

   private:
    friend class ClaimSet;
    Claim(ClaimSet* set, std::string name) : set_(set), name_(std::move(name)) {}
    ClaimSet* set_;
    std::string name_;
  };

  // The claim of `name`, or nullopt while another claim holds it.
  std::optional<Claim> try_claim(std::string name) {
    std::lock_guard lock(mu_);
    if (!held_.insert(name).second) return std::nullopt;
    return Claim(this, std::move(name));
  }

  // Runs `f` while no claim holds `name`, and no claim of it can be taken until `f` returns;
  // false (and `f` not run) while one holds it.
  template <typename F>
  bool run_unclaimed(const std::string& name, F&& f) {
    std::lock_guard lock(mu_);
    if (held_.contains(name)) return false;
    std::forward<F>(f)();
    return true;
  }

 private:
  void release(const std::string& name) {
    std::lock_guard lock(mu_);
    held_.erase(name);
  }

  std::mutex mu_;
  std::set<std::string> held_;  // guarded by mu_
};

}  // namespace bml
