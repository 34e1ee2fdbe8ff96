/*
 * Checks how app links are recognised and turned into sign-in payloads, from single URLs up to
 * JSON batches and the arguments of a second launch. Expected results sit in tables, and URLs are
 * parsed before they are classified, so the tests see the serialised form rather than the typed
 * one. The batch and launch tests pass the links they get back through the same sign-in step as
 * the single-link test, which ties the number and order of events to the input.
 */
#include "app/deep_links.h"

#include <gtest/gtest.h>

namespace bml {
namespace {

using Auth = DeepLinkAuth;
// In the tables a bare `none` means the URL is not a sign-in link, while `Auth{none, none}` is a
// sign-in link that carries neither value.
const std::nullopt_t none = std::nullopt;

// The "deep-link:auth" payloads a list of URLs yields, one per sign-in link, in order.
std::vector<Auth> events_of(const std::vector<Url>& urls) {
  std::vector<Auth> events;
  for (const auto& url : urls) {
    if (auto auth = sign_in_link(url)) events.push_back(*auth);
  }
  return events;
}

// Parsing lower-cases the scheme but keeps the case of the host and leaves path escapes alone,
// which is why BRINDLEMARK matches while AUTH as a host and %61uth in the path do not. Either the
// host or the path can make a link count, and the path need not be a whole segment: "/oauth"
// passes.
TEST(DeepLinkSignIn, SingleLinksYieldTheirCodeAndError) {
  struct Case {
    const char* url;
    std::optional<Auth> expected;  // nullopt: not a sign-in link
  };
  // Both `error` and `error_description` fill the error field and the later pair wins, so swapping
  // them changes the result from "User cancelled" to "access_denied". A repeated `code` follows
  // the same rule: a then b%21 gives "b!".
  const Case cases[] = {
      {"brindlemark://auth?code=abc", Auth{"abc", none}},
      {"BRINDLEMARK://auth?code=abc", Auth{"abc", none}},
      {"BrindleMark://auth?code=abc", Auth{"abc", none}},
      {"brindlemark://AUTH?code=abc", none},  // the host test is case-sensitive
      {"brindlemark://AUTH/auth?code=abc", Auth{"abc", none}},
      {"brindlemark://callback/oauth?code=1", Auth{"1", none}},
      {"brindlemark:auth?code=1", Auth{"1", none}},
      {"brindlemark://callback/%61uth?code=1", none},  // the path is tested encoded
      {"brindlemark://settings", none},
      {"brindlemark://settings?code=1", none},
      {"https://auth/?code=1", none},
      {"brindlemarks://auth?code=1", none},
      {"brindlemark://auth?error=access_denied&error_description=User+cancelled",
       Auth{none, "User cancelled"}},
      {"brindlemark://auth?error_description=User+cancelled&error=access_denied",
       Auth{none, "access_denied"}},
      {"brindlemark://auth?code=a&code=b%21", Auth{"b!", none}},
      {"brindlemark://auth?code=1&state=s&error=e", Auth{"1", "e"}},
      {"brindlemark://auth", Auth{none, none}},
      {"brindlemark://auth?code=", Auth{"", none}},
      {"brindlemark://auth?code", Auth{"", none}},
      {"brindlemark://auth?Code=x&CODE=y", Auth{none, none}},  // keys are case-sensitive
      {"brindlemark://auth?c%6Fde=x", Auth{"x", none}},        // keys compare decoded
      {"brindlemark://auth?code=a+b%2Bc", Auth{"a b+c", none}},
      {"brindlemark://auth?code=%FF", Auth{"\xEF\xBF\xBD", none}},
      {"brindlemark://auth#code=1", Auth{none, none}},  // a fragment is not the query
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.url);
    // Stops the test on a URL that does not parse, because the next line dereferences the result.
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(sign_in_link(*url), c.expected) << c.url;
  }
}

// The dumped text is compared, so key order matters as well as the values. Both keys are present
// even when empty, and an empty code stays "" and is not turned into null.
TEST(DeepLinkSignIn, PayloadHasCodeThenErrorWithNullForAbsent) {
  EXPECT_EQ((Auth{"abc", none}).to_json().dump(), R"({"code":"abc","error":null})");
  EXPECT_EQ((Auth{none, "x"}).to_json().dump(), R"({"code":null,"error":"x"})");
  EXPECT_EQ((Auth{none, none}).to_json().dump(), R"({"code":null,"error":null})");
  EXPECT_EQ((Auth{"", none}).to_json().dump(), R"({"code":"","error":null})");
}

// The whole scheme has to match: one letter more, one letter less or a "web+" prefix is another
// scheme. A bare "brindlemark:" with nothing after it still parses and counts.
TEST(DeepLinkSchemeTest, OnlyTheAppSchemeCounts) {
  for (const char* app : {"brindlemark://auth", "BRINDLEMARK:x", "brindlemark:"}) {
    EXPECT_TRUE(is_app_scheme(*Url::parse(app))) << app;
  }
  for (const char* other : {"https://brindlemark/", "brindlemarks://auth", "brindlemar://auth",
                            "web+brindlemark://auth"}) {
    EXPECT_FALSE(is_app_scheme(*Url::parse(other))) << other;
  }
}

// A batch returns each URL it holds, whatever its scheme, and the choice of sign-in links comes
// afterwards. The fourth row shows the difference: three URLs parsed, one event.
TEST(DeepLinkBatch, WellFormedBatchesYieldOneEventPerSignInLink) {
  struct Case {
    const char* payload;
    std::size_t urls;
    std::vector<Auth> events;
  };
  const Case cases[] = {
      {R"(["brindlemark://auth?code=1","brindlemark://auth?code=2"])",
       2,
       {Auth{"1", none}, Auth{"2", none}}},
      {" \n\t[\"brindlemark://auth?error=e\"] \r\n", 1, {Auth{none, "e"}}},
      {"[]", 0, {}},
      {R"(["https://example.com/","brindlemark://settings","brindlemark://auth?code=x"])",
       3,
       {Auth{"x", none}}},
      {R"(["brindlemark://auth"])", 1, {Auth{none, none}}},
  };
  for (const auto& c : cases) {
    const auto urls = parse_deep_link_batch(c.payload);
    ASSERT_TRUE(urls.has_value()) << c.payload;
    EXPECT_EQ(urls->size(), c.urls) << c.payload;
    EXPECT_EQ(events_of(*urls), c.events) << c.payload;
  }
}

// Many of these payloads open with a good sign-in link, so a parser that returned what it had read
// before the fault would fail here. One bad element, a wrong outer type or text after the closing
// bracket is enough to lose the batch.
TEST(DeepLinkBatch, MalformedBatchesAreDroppedWhole) {
  for (const char* payload : {
           "", "   ", R"("brindlemark://auth?code=1")", R"({"url":"brindlemark://auth?code=1"})",
           R"(["brindlemark://auth?code=1","not a url"])",
           R"(["brindlemark://auth?code=1","/relative"])",
           R"(["brindlemark://auth?code=1","http://exa mple.com"])",
           R"(["brindlemark://auth?code=1",5])", R"(["brindlemark://auth?code=1",null])",
           R"([["brindlemark://auth?code=1"]])", R"(["brindlemark://auth?code=1"] x)",
           R"(["brindlemark://auth?code=1"][])", R"(["brindlemark://auth?code=1",])",
           R"(["brindlemark://auth?code=1")",
           "\xC2\xA0[\"brindlemark://auth?code=1\"]",  // not JSON white space
           "[\"brindlemark://auth?code=\xFF\"]",       // not UTF-8: not JSON
       }) {
    EXPECT_FALSE(parse_deep_link_batch(payload).has_value()) << payload;
  }
  // Nesting too deep to parse safely is dropped like any other malformed batch.
  const std::string deep = std::string(65000, '[') + std::string(65000, ']');
  // The brackets balance, so the text is valid JSON and a missing bracket cannot be what gets it
  // refused.
  EXPECT_FALSE(parse_deep_link_batch(deep).has_value());
}

// The main window is shown exactly when no app link was kept. An app link that does not parse,
// such as the one with the unclosed "[::1", is dropped and leaves a bare launch, while a settings
// link suppresses the window although it yields no event.
TEST(DeepLinkSecondLaunch, LinksAreHandledAndABareLaunchShowsTheMainWindow) {
  struct Case {
    std::vector<std::string> args;
    bool show_main;
    std::vector<std::string> links;  // hrefs of the kept app links
    std::vector<Auth> events;
  };
  const Case cases[] = {
      {{"/usr/bin/brindlemark"}, true, {}, {}},
      {{}, true, {}, {}},
      {{"/usr/bin/brindlemark", "--verbose", "https://example.com/", "not a url"}, true, {}, {}},
      {{"/usr/bin/brindlemark", "brindlemark://[::1"}, true, {}, {}},
      {{"/usr/bin/brindlemark", "brindlemark://auth?code=1"},
       false,
       {"brindlemark://auth?code=1"},
       {Auth{"1", none}}},
      // Only an app link that is not a sign-in link: nothing to show, nothing to emit.
      {{"/usr/bin/brindlemark", "brindlemark://settings"}, false, {"brindlemark://settings"}, {}},
      // The program path is an argument like the others; other schemes in between are dropped.
      {{"brindlemark://auth?code=1", "https://auth/?code=x", "BRINDLEMARK://auth?code=2"},
       false,
       {"brindlemark://auth?code=1", "brindlemark://auth?code=2"},
       {Auth{"1", none}, Auth{"2", none}}},
  };
  for (const auto& c : cases) {
    const SecondLaunch launch = classify_second_launch(c.args);
    // Arguments that merely fail to parse as URLs are not counted here; the count is for app links
    // with ill-formed UTF-8.
    EXPECT_EQ(launch.unreadable, 0u);
    // `back()` on an empty vector is undefined, so the row without arguments gets a label of its
    // own.
    const std::string label = c.args.empty() ? "(no args)" : c.args.back();
    EXPECT_EQ(launch.show_main, c.show_main) << label;
    std::vector<std::string> hrefs;
    for (const auto& url : launch.app_links) hrefs.push_back(url.href());
    // The kept links are compared as serialised, so BRINDLEMARK in an argument comes back in lower
    // case.
    EXPECT_EQ(hrefs, c.links) << label;
    EXPECT_EQ(events_of(launch.app_links), c.events) << label;
  }
}

// The URL parser reads bad bytes as U+FFFD, which would silently alter a sign-in code, so raw
// bytes have to be checked before parsing. "%FF" is plain ASCII at this stage and passes; its
// replacement happens later, when the query is decoded.
TEST(DeepLinkArguments, AnAppLinkThatIsNotUtf8IsRefusedNotReadWithReplacements) {
  const struct {
    const char* arg;
    LinkArg kind;
  } cases[] = {
      {"brindlemark://auth?code=abc", LinkArg::AppLink},
      {"brindlemark://auth?code=\xff", LinkArg::Unreadable},
      {"BRINDLEMARK://auth?code=\xc3", LinkArg::Unreadable},      // cut sequence
      {"brindlemark://auth?code=\xc0\xaf", LinkArg::Unreadable},  // overlong
      {"brindlemark://auth\xed\xa0\x80", LinkArg::Unreadable},    // surrogate
      {"brindlemark://auth?code=%FF", LinkArg::AppLink},          // escaped bytes are text
      {"https://example.com/\xff", LinkArg::Other},
      {"/home/user/\xff.txt", LinkArg::Other},
      {"--flag", LinkArg::Other},
  };
  // Ill-formed bytes matter only behind the app's own scheme; a file path or a web address holding
  // them is simply `Other`.
  for (const auto& c : cases) EXPECT_EQ(classify_link_arg(c.arg), c.kind) << c.arg;

  // A second launch drops and counts them; its other links are handled as usual.
  SecondLaunch launch =
      classify_second_launch({"/usr/bin/brindlemark", "brindlemark://auth?code=\xff",
                              "brindlemark://auth?code=2", "https://x/\xff"});
  // One, not two: the https argument also holds a bad byte but is not an app link.
  EXPECT_EQ(launch.unreadable, 1u);
  EXPECT_FALSE(launch.show_main);
  EXPECT_EQ(events_of(launch.app_links), (std::vector<Auth>{Auth{"2", none}}));
  // With nothing readable left it is a bare launch.
  launch = classify_second_launch({"/usr/bin/brindlemark", "brindlemark://auth?code=\xff"});
  EXPECT_EQ(launch.unreadable, 1u);
  // A refused link does not suppress the window as a readable one would, so the launch still has a
  // visible effect.
  EXPECT_TRUE(launch.show_main);
  EXPECT_TRUE(launch.app_links.empty());
}

}  // namespace
}  // namespace bml
