// The process-wide map from stream id to the cancel flag of the running stream under that id.
// A flag is shared between its entry and its stream and outlives the entry. The registry lock
// is held only for one insert, lookup-and-set or removal, never during I/O or while emitting,
// and no other lock is taken under it. All functions are safe from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "util/locked.h"

namespace bml::service {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using StreamCancelRegistry = std::unordered_map<std::string, CancelFlag>;

// Exclusive access to the registry of this process (created on first use, kept until exit).
// Hold the guard for one lookup or update only.
Locked<StreamCancelRegistry>::Guard lock_stream_cancel_registry();

// Registers a fresh flag (false) under `id`; an earlier entry under the id is replaced, and
// its stream can no longer be cancelled.
CancelFlag register_stream_cancel(const std::string& id);

// Sets the flag registered under `id`, if any. The entry stays: its stream removes it.
void cancel_stream(const std::string& id);

// Removes the entry under `id` only while it still holds `flag`, so a stream never removes the
// entry of a later stream that reuses its id.
void unregister_stream_cancel(const std::string& id, const CancelFlag& flag);

// Registers a stream for the length of its call: inserts on construction and removes its own
// entry on destruction, whatever path the call leaves by.
class StreamRegistration final {
 public:
  explicit StreamRegistration(std::string id)
      : id_(std::move(id)), flag_(register_stream_cancel(id_)) {}
  ~StreamRegistration() { unregister_stream_cancel(id_, flag_); }
  StreamRegistration(const StreamRegistration&) = delete;
  StreamRegistration& operator=(const StreamRegistration&) = delete;

  bool cancelled() const { return flag_->load(); }
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  std::string id_;
  CancelFlag flag_;
};

}  // namespace bml::service
