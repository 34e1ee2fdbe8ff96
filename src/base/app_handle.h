// The application handle: what command handlers may ask of the running application, without
// naming GTK. It is the event sink and the window rules together, plus the orderly exit and
// the services of the layers above, which it does not name. app/app_host.* implements it over
// the shell; tests use a recording fake.
#pragma once

#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "base/event_sink.h"
#include "base/window_rules.h"

namespace bml {

class AppHandle : public EventSink, public WindowRules {
 public:
  // Orderly exit: the loop's exit event runs, then the process ends with `code`.
  virtual void exit(int code) = 0;

  // The app-scheme links the process was launched with, in argument order (the deep-link
  // service's "get_current"); none for hosts without such a launch.
  virtual std::vector<std::string> launch_links() const { return {}; }

  // Long-lived services of the layers above (the shell's own services, the code runner, ...),
  // known here by their type only: attached once before the first call and read concurrently
  // afterwards; null for a host without one. Not owned.
  template <typename Service>
  Service* service() const {
    auto it = services_.find(std::type_index(typeid(Service)));
    return it != services_.end() ? static_cast<Service*>(it->second) : nullptr;
  }
  template <typename Service>
  void attach(Service* service) {
    services_[std::type_index(typeid(Service))] = service;
  }

 private:
  std::unordered_map<std::type_index, void*> services_;
};

}  // namespace bml
