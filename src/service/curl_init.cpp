#include "service/curl_init.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace bml::service {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      // Without libcurl no service call can be made at all; nothing sensible is left to do.
      std::abort();
    }
  });
}

}  // namespace bml::service
