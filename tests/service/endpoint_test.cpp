/*
 * Tests the helpers that shape and guard a request to the service before it is sent: cleaning the
 * base URL, joining it with a path, and checking proxy paths and header text. They are tested as
 * plain functions from input to result, so no server is needed. Most tests are tables with refused
 * inputs beside accepted ones that look much alike.
 */
#include "service/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace bml::service {
namespace {

TEST(BaseUrl, IsTrimmedOfWhiteSpaceAndTrailingSlashes) {
  const struct {
    std::string raw, normalised;
  } cases[] = {
      {"  https://svc.example/ //", "https://svc.example/ "},
      {" \t https://svc.example// \n", "https://svc.example"},
      {"\u00a0https://svc.example/\u3000", "https://svc.example"},
      {"https://svc.example/base/", "https://svc.example/base"},
      {" // \t/", "// \t"},
      {"  //  ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.raw), c.normalised) << c.raw;
}

TEST(Endpoint, CredentialsGoOnlyOverTlsOrToThisComputer) {
  // Plain http is accepted only for loopback hosts, and https for any valid host. The loopback
  // column is compared only for accepted rows. The last row gives its length, 25, because a string
  // built from the bare literal would end at the zero byte.
  const struct {
    std::string base;
    bool ok;
    bool loopback;
  } cases[] = {
      {"https://svc.example", true, false},
      {"HTTPS://svc.example:8443/prefix", true, false},
      {"https://127.0.0.1:9", true, true},
      {"http://127.0.0.1:9", true, true},
      {"http://127.8.9.10", true, true},
      {"http://localhost:3000", true, true},
      {"http://LOCALHOST", true, true},
      {"http://[::1]:8080", true, true},
      {"http://svc.example", false, false},
      {"http://10.0.0.1", false, false},
      {"http://128.0.0.1", false, false},
      {"http://localhost.svc.example", false, false},
      {"http://[::2]", false, false},
      {"ftp://127.0.0.1", false, false},
      {"file:///etc", false, false},
      {"svc.example", false, false},
      {"127.0.0.1:9", false, false},
      {"https://", false, false},
      {"https://svc example", false, false},
      {std::string("https://svc.example\0.evil", 25), false, false},
  };
  for (const auto& c : cases) {
    auto e = make_endpoint(c.base, "/api/x");
    ASSERT_EQ(e.ok(), c.ok) << c.base;
    if (c.ok) {
      // The base is joined as given, with its upper case and path prefix kept.
      EXPECT_EQ(e->url, c.base + "/api/x");
      EXPECT_EQ(e->loopback, c.loopback) << c.base;
    } else {
      EXPECT_EQ(e.error().kind(), ErrorKind::Invalid);
    }
  }
  EXPECT_EQ(make_endpoint("http://svc.example", "/api/x").error().inner(),
            "account base URL must use https");
  EXPECT_EQ(make_endpoint("svc.example", "/api/x").error().inner(), "invalid account base URL");
}

TEST(ProxyPath, StaysUnderTheApiPrefix) {
  // Dots are fine inside a longer segment, as in "c..d" or ".well", and "../" is fine after the
  // question mark, where it is no longer part of the path.
  const char* const accepted[] = {"/api/",           "/api/llm/chat", "/api/llm/embed?x=1",
                                  "/api/a.b/c..d",   "/api/.well",    "/api//x",
                                  "/api/x?next=../", "/api/x%20y",    "/api/%41"};
  for (const char* p : accepted) EXPECT_TRUE(is_valid_proxy_path(p)) << p;
  // A segment of one or two dots is refused in its percent-encoded forms too, since a server may
  // decode "%2e%2e" to ".." and leave the prefix. Encoded slashes and backslashes after the dots
  // are covered for the same reason.
  const std::string refused[] = {
      "/api",
      "api/llm/chat",
      "/API/llm/chat",
      "",
      "/api/../x",
      "/api/..",
      "/api/./x",
      "/api/x/.",
      "/api/%2e%2e/x",
      "/api/%2E./x",
      "/api/.%2e",
      "/api/..%2fadmin",
      "/api/..%5cadmin",
      "/api\\..\\admin",
      "/api/x\\y",
      "/api/x y",
      "/api/x\ty",
      "/api/x\r\nHost: evil",
      std::string("/api/x\0y", 8),
      "/api/\x7f",
      "/api/\u00a0x",
      "/api/\xff",
      " /api/x",
  };
  for (const auto& p : refused) EXPECT_FALSE(is_valid_proxy_path(p)) << p;
}

TEST(HeaderText, RefusesControlCharacters) {
  EXPECT_TRUE(is_header_safe("abc.DEF-123_~+/="));
  // Tab is the one control character let through here, and bytes above 0x7f, as in the next line,
  // pass as well.
  EXPECT_TRUE(is_header_safe("1.2.3 beta\t(x)"));
  EXPECT_TRUE(is_header_safe("ü"));
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3),
                                 std::string("a\x7f"), std::string("\x1b[0m")}) {
    EXPECT_FALSE(is_header_safe(bad));
  }
}

TEST(HeaderSet, ComesInTheFixedOrder) {
  const std::string bearer = "tok";
  EXPECT_EQ(service_headers(&bearer, "text/event-stream", std::string("1.2")),
            (std::vector<std::string>{"Authorization: Bearer tok", "Content-Type: application/json",
                                      "Accept: text/event-stream", "X-Desktop-Version: 1.2"}));
  // A null bearer and an empty version each drop their header entirely, so no header is sent with
  // an empty value.
  EXPECT_EQ(
      service_headers(nullptr, "application/json", std::string()),
      (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json"}));
}

}  // namespace
}  // namespace bml::service
