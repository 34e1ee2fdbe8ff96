// libcurl's process-wide set-up, done once before the first transfer of any service.
// Thread-safe.
#pragma once

namespace bml::service {

// Initialises libcurl on the first call; later calls return at once. Ends the process when
// libcurl cannot be initialised (no transfer could ever be made).
void ensure_curl_initialised();

}  // namespace bml::service
