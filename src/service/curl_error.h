// The one translator from libcurl's error space to text: a transfer failure described by its
// code and the host it was meant for. Never takes the URL, a query string or a header, so no
// token can reach an error text through it. Pure function; safe from any thread.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace bml::service {

// "{host}: {libcurl's fixed description of the code}", e.g.
// "127.0.0.1: Couldn't connect to server".
std::string curl_error_text(CURLcode code, std::string_view host);

// The same for a failure of the multi interface that drives the transfer.
std::string curl_multi_error_text(CURLMcode code, std::string_view host);

}  // namespace bml::service
