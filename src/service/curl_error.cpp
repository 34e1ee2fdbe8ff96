#include "service/curl_error.h"

namespace bml::service {

std::string curl_error_text(CURLcode code, std::string_view host) {
  // curl_easy_strerror gives a fixed text per code; the per-transfer error buffer is never
  // used because it may quote the URL.
  std::string out(host);
  out += ": ";
  out += curl_easy_strerror(code);
  return out;
}

std::string curl_multi_error_text(CURLMcode code, std::string_view host) {
  std::string out(host);
  out += ": ";
  out += curl_multi_strerror(code);
  return out;
}

}  // namespace bml::service
