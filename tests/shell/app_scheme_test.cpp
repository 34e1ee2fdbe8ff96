/*
 * Checks how an address and path become a response, and how names and addresses are classified.
 * The response test takes its context from one shared AppContext and compares the policy on the
 * response with that same object, so the expected text is never spelled out here.
 */
#include "shell/app_scheme.h"

#include <gtest/gtest.h>

namespace bml {
namespace {

// Built on the first call and reused afterwards. A failed build aborts the whole run, because the
// reference returned here would have nothing to refer to.
const AppContext& context() {
  static auto ctx = AppContext::build();
  if (!ctx.ok()) std::abort();
  return **ctx;
}

TEST(AppScheme, ServesOurFilesWithThePolicyAndNothingElse) {
  const auto page = serve_app_request(context(), "app://localhost/index.html", "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_EQ(page.content_security_policy, context().content_security_policy());
  // Each row changes one thing: the file, the host, then the scheme. The last two keep the path
  // that just gave 200, so their 404 can only come from the address.
  for (const auto& [uri, path] : {std::pair{"app://localhost/missing.html", "/missing.html"},
                                  std::pair{"app://other/index.html", "/index.html"},
                                  std::pair{"https://localhost/index.html", "/index.html"}}) {
    const auto r = serve_app_request(context(), uri, path);
    EXPECT_EQ(r.status, 404) << uri;
    EXPECT_EQ(r.content_security_policy, context().content_security_policy());
  }
}

TEST(AppScheme, ContentTypesByName) {
  // The last row has no dot: ending in "js" is not enough, the extension decides.
  const std::pair<const char*, const char*> cases[] = {{"/a.html", "text/html"},
                                                       {"/a.js", "text/javascript"},
                                                       {"/a.mjs", "text/javascript"},
                                                       {"/a.css", "text/css"},
                                                       {"/a.json", "application/json"},
                                                       {"/a.svg", "image/svg+xml"},
                                                       {"/a.png", "image/png"},
                                                       {"/a.woff2", "font/woff2"},
                                                       {"/a.wasm", "application/wasm"},
                                                       {"/a.bin", "application/octet-stream"},
                                                       {"/js", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
  EXPECT_TRUE(is_app_origin("app://localhost/x"));
  EXPECT_FALSE(is_app_origin("app://localhost.evil/x"));
}

}  // namespace
}  // namespace bml
