/*
 * Supplies one shared, immutable set of default limits and the pause between attempts, which tests
 * can replace.
 */
#include "service/service_options.h"

#include <thread>

namespace bml::service {

const ServiceOptions& default_service_options() {
  static const ServiceOptions options{};
  return options;
}

void wait_between_attempts(const ServiceOptions& options, milliseconds wait) {
  if (options.sleep) {
    options.sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace bml::service
