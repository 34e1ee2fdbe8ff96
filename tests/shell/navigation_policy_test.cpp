/*
 * Runs a table of addresses through the navigation decision and checks two results for each: the
 * verdict, and the address handed to the callback for opening outside the app. The two are
 * independent, since a refused navigation may still be opened elsewhere.
 */
#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace bml {
namespace {

using enum NavigationVerdict;

TEST(NavigationPolicy, BridgedWindowsStayOnTheAppOrigin) {
  // The same https address appears twice: without a flag it is refused and dropped, with one it is
  // refused but handed over. A flag alone is not enough, as the file, about and app rows show.
  const struct {
    NavigationRequest request;
    NavigationVerdict verdict;
    const char* opened;  // handed to the system's handler, or empty
  } cases[] = {
      {{"app://localhost/index.html#/logs"}, Allow, ""},
      {{"app://localhost/floating.html"}, Allow, ""},
      {{"blob:app://localhost/5f0c-11"}, Download, ""},  // the page's own exported file
      {{"about:blank"}, Refuse, ""},
      {{"about:srcdoc"}, Refuse, ""},
      {{"blob:https://example.org/5f0c"}, Refuse, ""},
      {{"blob:null/5f0c"}, Refuse, ""},
      {{"data:text/html,<p>x"}, Refuse, ""},
      {{"https://example.org/"}, Refuse, ""},
      {{"javascript:alert(1)"}, Refuse, ""},
      {{"app://localhostevil/"}, Refuse, ""},
      {{"https://example.org/", true}, Refuse, "https://example.org/"},
      {{"mailto:a@example.org", false, true}, Refuse, "mailto:a@example.org"},
      {{"tel:+441234", true}, Refuse, "tel:+441234"},
      {{"file:///etc/passwd", true}, Refuse, ""},
      {{"about:blank", true}, Refuse, ""},
      {{"app://localhost/index.html", true}, Refuse, ""},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so an empty string means the callback passed nothing on.
    std::string opened;
    EXPECT_EQ(decide_app_navigation(c.request, [&](const std::string& u) { opened = u; }),
              c.verdict)
        << c.request.uri;
    EXPECT_EQ(opened, c.opened) << c.request.uri;
  }
}

}  // namespace
}  // namespace bml
