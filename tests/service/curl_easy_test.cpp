/*
 * Drives handles from new_curl_easy() through real transfers, to pin down two limits each handle
 * carries before a caller sets anything: which URL schemes it speaks, and that it hands a redirect
 * back instead of following it.
 */
#include "service/curl_easy.h"

#include <gtest/gtest.h>

#include <string>

#include "peers/stub_http_server.h"

namespace bml::service {
namespace {

CURLcode get(CURL* c, const std::string& url) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 60'000L);
  // Returning size * count tells libcurl that the whole block was consumed; without a callback it
  // would write the body to stdout.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  return curl_easy_perform(c);
}

TEST(CurlEasy, SpeaksOnlyHttpAndHttps) {
  const CurlEasy easy = new_curl_easy();
  ASSERT_TRUE(easy);
  for (const char* url : {"file:///dev/null", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(get(easy.get(), url), CURLE_UNSUPPORTED_PROTOCOL);
  }
}

TEST(CurlEasy, LeavesARedirectToItsCaller) {
  testing::StubHttpServer peer;
  peer.route("GET", "/from", {{.status = 302, .headers = {{"Location", "/to"}}}});
  peer.route("GET", "/to", {testing::StubResponse::text(200, "moved")});
  const CurlEasy easy = new_curl_easy();
  ASSERT_TRUE(easy);
  ASSERT_EQ(get(easy.get(), peer.base_url() + "/from"), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  EXPECT_EQ(status, 302);
  // The 302 alone would not prove this: the target must also stay unrequested.
  EXPECT_EQ(peer.request_count("/to"), 0u);
}

}  // namespace
}  // namespace bml::service
