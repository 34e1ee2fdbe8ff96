/*
 * Keeps one shared cancel flag per stream id under a single mutex; cancelling only sets the flag,
 * and the entry lasts until its stream unregisters.
 */
#include "state/run_registry.h"

#include <atomic>

namespace bml {

service::CancelFlag RunRegistry::register_stream(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(streams_mutex_);
  // A repeated id replaces the earlier flag, which cancel_stream then no longer reaches.
  streams_.insert_or_assign(id, flag);
  return flag;
}

void RunRegistry::unregister_stream(const std::string& id, const service::CancelFlag& flag) {
  std::lock_guard lock(streams_mutex_);
  auto it = streams_.find(id);
  // Comparing flags keeps an older stream that ends late from removing a newer one's entry under
  // the same id.
  if (it != streams_.end() && it->second == flag) streams_.erase(it);
}

void RunRegistry::cancel_stream(const std::string& id) {
  std::lock_guard lock(streams_mutex_);
  auto it = streams_.find(id);
  if (it != streams_.end()) it->second->store(true);
}

bool RunRegistry::has_stream(const std::string& id) const {
  std::lock_guard lock(streams_mutex_);
  return streams_.contains(id);
}

std::size_t RunRegistry::stream_count() const {
  std::lock_guard lock(streams_mutex_);
  return streams_.size();
}

}  // namespace bml
