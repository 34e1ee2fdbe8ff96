// The app:// scheme: our own pages, served from the embedded files with the compiled security
// policy. Decides the answer only; shell/webkit_web_view.cpp hands it to the engine.
#pragma once

#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace bml {

// The origin the bridge trusts: pages we serve ourselves.
inline constexpr std::string_view kAppOrigin = "app://localhost/";

bool is_app_origin(std::string_view uri);

struct SchemeResponse {
  int status = 200;
  std::string reason;
  std::string body;
  std::string content_type;
  std::string content_security_policy;  // sent with every answer, errors included
};

// The answer to a request for `uri` with path `path`: the embedded file (200), unknown or not
// under our origin (404), a file that cannot be unpacked (500).
SchemeResponse serve_app_request(const AppContext& context, std::string_view uri,
                                 std::string_view path);

// The content type of an embedded file by its name.
std::string_view mime_type(std::string_view path);

}  // namespace bml
