/*
 * Turns a request into a complete answer: origin check, lookup of the embedded file,
 * decompression, then a content type from the file's own key. The security policy is set before
 * the first branch, so both early error returns carry it too.
 */
#include "shell/app_scheme.h"

namespace bml {

bool is_app_origin(std::string_view uri) {
  // The slash that ends kAppOrigin closes the host name: without it, a longer host that merely
  // begins with "localhost" would match.
  return uri.starts_with(kAppOrigin);
}

std::string_view mime_type(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

SchemeResponse serve_app_request(const AppContext& context, std::string_view uri,
                                 std::string_view path) {
  SchemeResponse r;
  r.content_security_policy = context.content_security_policy();
  // A foreign URI skips the lookup and gets the same 404 as an unknown path.
  const EmbeddedFile* file = is_app_origin(uri) ? context.web_file(path) : nullptr;
  if (file == nullptr) {
    r.status = 404;
    r.reason = "Not Found";
    r.body = "not found";
    r.content_type = "text/plain";
    return r;
  }
  auto body = decompress(*file);
  if (!body.ok()) {
    r.status = 500;
    r.reason = "Internal Server Error";
    r.body = body.error().message();
    r.content_type = "text/plain";
    return r;
  }
  r.reason = "OK";
  r.body = std::move(body).value();
  r.content_type = std::string(mime_type(file->key));
  return r;
}

}  // namespace bml
