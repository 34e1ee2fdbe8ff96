// libcurl easy handles made one way for every transfer of the program: the settings they all
// share are set here, each caller adds its own (URL, time limits, proxy rule, callbacks).
// Thread-safe; each handle has one user at a time.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace bml::service {

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;

// Initialises libcurl when needed and makes a handle that speaks only http and https, raises
// no signal (transfers run on worker threads, where a SIGALRM for a time limit would hit the
// wrong thread), follows no redirect on its own, verifies the TLS peer and host name, and keeps
// a proxy's CONNECT answer out of the header callback. Null when out of memory.
CurlEasy new_curl_easy();

}  // namespace bml::service
