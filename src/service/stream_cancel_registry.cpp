#include "service/stream_cancel_registry.h"

namespace bml::service {

Locked<StreamCancelRegistry>::Guard lock_stream_cancel_registry() {
  // Never destroyed: a stream still running on a pool worker at exit may reach it.
  static auto* registry = new Locked<StreamCancelRegistry>();
  return registry->lock();
}

CancelFlag register_stream_cancel(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  lock_stream_cancel_registry()->insert_or_assign(id, flag);
  return flag;
}

void cancel_stream(const std::string& id) {
  auto registry = lock_stream_cancel_registry();
  auto it = registry->find(id);
  if (it != registry->end()) it->second->store(true);
}

void unregister_stream_cancel(const std::string& id, const CancelFlag& flag) {
  auto registry = lock_stream_cancel_registry();
  auto it = registry->find(id);
  if (it != registry->end() && it->second == flag) registry->erase(it);
}

}  // namespace bml::service
