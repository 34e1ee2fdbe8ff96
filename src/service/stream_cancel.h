// Cancelling a running stream: the stream registers a cancel flag under its stream id for the
// length of its call, and a cancel command sets the flag registered under that id. The map of
// flags belongs to the application's run registry (state/); service code sees it only through
// this interface, so it never reaches for application state.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace bml::service {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Where streams register their cancel flags. Implementations are safe from any thread, hold
// their lock only for one insert or removal and take no other lock under it.
class StreamCancels {
 public:
  virtual ~StreamCancels() = default;
  // Registers a fresh flag (false) under `id`; an earlier entry under the id is replaced, and
  // its stream can no longer be cancelled.
  virtual CancelFlag register_stream(const std::string& id) = 0;
  // Removes the entry under `id` only while it still holds `flag`, so a stream never removes
  // the entry of a later stream that reuses its id.
  virtual void unregister_stream(const std::string& id, const CancelFlag& flag) = 0;
};

// Registers a stream for the length of its call: inserts on construction and removes its own
// entry on destruction, whatever path the call leaves by.
class StreamRegistration final {
 public:
  StreamRegistration(StreamCancels& cancels, std::string id)
      : cancels_(cancels), id_(std::move(id)), flag_(cancels_.register_stream(id_)) {}
  ~StreamRegistration() { cancels_.unregister_stream(id_, flag_); }
  StreamRegistration(const StreamRegistration&) = delete;
  StreamRegistration& operator=(const StreamRegistration&) = delete;

  bool cancelled() const { return flag_->load(); }
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  StreamCancels& cancels_;
  std::string id_;
  CancelFlag flag_;
};

}  // namespace bml::service
