/*
 * Checks the application's built-in configuration as one consistent whole: windows, the commands
 * each may call, the content policy, the CORS exceptions, the embedded web files and the updater
 * key. The tests read one shared context that is built on first use and never changed. Many checks
 * cross-reference two parts, such as windows against capability sets, so a change to one side
 * alone shows up here. The last test covers the script that links pages to the shell.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/minisign.h"
#include "shell/bridge_script.h"
#include "util/base64.h"

namespace bml {
namespace {

const AppContext& context() {
  // Built once, on the first call, and shared by the tests. If building fails there is nothing to
  // return a reference to, so the error is recorded and the run aborts.
  static auto ctx = AppContext::build();
  if (!ctx.ok()) {
    ADD_FAILURE() << ctx.error().message();
    std::abort();
  }
  return **ctx;
}

TEST(AppContext, EveryConfiguredWindowIsUsableAndHasACapabilitySet) {
  // The shell looks these two up by label; the in-app browser is made at run time.
  ASSERT_NE(context().window("main"), nullptr);
  ASSERT_NE(context().window("assistant"), nullptr);
  EXPECT_EQ(context().window("inapp_browser"), nullptr);
  std::set<std::string> labels;
  for (const WindowConfig& w : context().windows()) {
    SCOPED_TRACE(w.label);
    EXPECT_FALSE(w.label.empty());
    // insert reports false in its second member when the label is already in the set, which is how
    // a duplicate shows.
    EXPECT_TRUE(labels.insert(w.label).second) << "label used twice";
    // The page is stored without a leading slash while lookup needs one, so it is added here.
    EXPECT_NE(context().web_file("/" + w.page), nullptr) << w.page << " is not embedded";
    EXPECT_FALSE(w.visible) << "windows are shown by the app once their page is up";
    EXPECT_TRUE(w.theme == "dark" || w.theme == "system") << w.theme;
    EXPECT_GT(w.min_width, 0);
    EXPECT_GT(w.min_height, 0);
    EXPECT_LE(w.min_width, w.width);
    EXPECT_LE(w.min_height, w.height);
    int sets = 0;
    // contains yields a bool that adds 0 or 1, so the sum is the number of sets naming this
    // window.
    for (const Capability& cap : context().capabilities()) sets += cap.windows.contains(w.label);
    EXPECT_GE(sets, 1) << "no capability set names this window";
  }
  // The reverse check: a set that names a label without a configured window, for example after a
  // rename, fails here.
  for (const Capability& cap : context().capabilities()) {
    for (const std::string& label : cap.windows)
      EXPECT_NE(context().window(label), nullptr) << cap.identifier << " names " << label;
  }
  // On Linux a task switcher can offer only a window that stays in the task bar.
  EXPECT_FALSE(context().window("main")->skip_taskbar);
}

TEST(AppContext, CapabilitiesGrantEachWindowOnlyItsOwnShellCommands) {
  struct Case {
    const char* window;
    const char* service;
    const char* command;
    bool granted;
  };
  // Rows mostly come in pairs to show that a grant to one window does not extend to the other:
  // main may create windows and the assistant may not, while resizing is the other way round. The
  // in-app browser gets nothing in the rows tried. The last two rows check that a service name
  // containing the separator and a pair of empty names match no grant.
  const Case cases[] = {
      {"main", "window", "create", true},
      {"assistant", "window", "create", false},
      {"main", "window", "set_focus", true},
      {"assistant", "window", "set_focus", false},
      {"assistant", "window", "set_size", true},
      {"main", "window", "set_size", false},
      {"assistant", "window", "start_dragging", true},
      {"main", "window", "set_position", false},
      {"assistant", "window", "set_position", false},
      {"assistant", "window", "center", false},
      {"assistant", "window", "minimize", false},
      {"main", "window", "set_title", false},
      {"main", "updater", "check", true},
      {"assistant", "updater", "check", false},
      {"main", "fs", "read_file", true},
      {"assistant", "fs", "read_file", false},
      {"main", "opener", "open_path", true},
      {"assistant", "opener", "open_path", false},
      {"assistant", "opener", "open_url", true},
      {"main", "event", "emit", true},
      {"assistant", "event", "emit_to", true},
      {"inapp_browser", "event", "emit", false},
      {"inapp_browser", "window", "show", false},
      {"main", "process", "exit", true},
      {"assistant", "process", "exit", false},
      {"main", "window|x", "show", false},
      {"main", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context().is_granted(c.window, c.service, c.command), c.granted)
        << c.window << " " << c.service << "|" << c.command;
  }
  const auto* scope = context().scope("opener", "open_url");
  ASSERT_NE(scope, nullptr);
  // A URL is allowed once one of the scope's glob patterns matches it; if none does, it is
  // refused.
  auto allowed = [&](std::string_view url) {
    for (const auto& p : *scope) {
      if (glob_match(p, url)) return true;
    }
    return false;
  };
  EXPECT_TRUE(allowed("https://example.org/"));
  EXPECT_TRUE(allowed("mailto:a@b.c"));
  EXPECT_TRUE(allowed("tel:123"));
  EXPECT_FALSE(allowed("file:///etc/passwd"));
  EXPECT_FALSE(allowed("javascript:alert(1)"));
  // Matching is case-sensitive, so an upper-case scheme is refused although the same address in
  // lower case passes.
  EXPECT_FALSE(allowed("HTTPS://example.org/"));
}

TEST(AppContext, ThePolicyHeaderAllowsOnlyTheNamedOrigins) {
  const std::string& csp = context().content_security_policy();
  for (const char* part :
       {"default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:", "https://api.openai.com", "https://api.anthropic.com",
        "https://huggingface.co", "https://*.brindlemark.app", "http://127.0.0.1:*"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Searched together with its directive, because 'unsafe-inline' on its own is expected in the
  // header under style-src.
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(AppContext, OnlyTheDirectApisSkipCors) {
  // The vectors are compared element by element, so order counts, and test builds append the
  // loopback patterns at the end.
  std::vector<std::string> expected{"https://api.openai.com/*", "https://api.anthropic.com/*"};
#ifdef BML_TEST_BUILD
  expected.insert(expected.end(), {"http://127.0.0.1/*", "http://localhost/*"});
#endif
  EXPECT_EQ(context().cors_bypass(), expected);

  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://api.openai.com", "https://api.openai.com/*"},
      {"http://127.0.0.1:*", "http://127.0.0.1/*"},
      {"https://api.openai.com/v1", std::nullopt},
      {"https://*.example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://a.example:443", std::nullopt},
      {"https://user@a.example", std::nullopt},
      {"ftp://a.example", std::nullopt},
      {"'self'", std::nullopt},
  };
  for (const auto& [origin, pattern] : cases)
    EXPECT_EQ(cors_bypass_pattern(origin), pattern) << origin;
}

TEST(AppContext, ServesEmbeddedFilesByExactPathOnly) {
  const EmbeddedFile* index = context().web_file("/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress(*index);
  ASSERT_TRUE(html.ok());
  // The embedded file is stored compressed; raw_size is the length it must have after unpacking.
  EXPECT_EQ(html->size(), index->raw_size);
  EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html->find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(context().web_file("/floating.html"), nullptr);
  // Lookup does no normalizing: the root is not mapped to the index page, case matters, and dot
  // segments or trailing slashes are not resolved.
  for (const char* missing : {"/", "", "index.html", "/INDEX.html", "/index.html/",
                              "/../index.html", "/assets/", "/assets/nothing.js"}) {
    EXPECT_EQ(context().web_file(missing), nullptr) << missing;
  }
  // Works on a copy of the entry, so halving the size leaves the shared context unchanged. Cut-off
  // data must give an error and not a partial page.
  EmbeddedFile damaged = *index;
  damaged.size = damaged.size / 2;
  EXPECT_FALSE(decompress(damaged).ok());
}

TEST(AppContext, TheUpdaterEndpointIsHttpsAndItsKeyIsAMinisignKey) {
  const UpdaterConfig& config = context().updater();
  EXPECT_EQ(config.endpoints,
            std::vector<std::string>{"https://brindlemark.app/updates/latest.json"});
  EXPECT_EQ(config.pubkey.size(), 152u);
  auto file = base64_decode(config.pubkey);
  ASSERT_TRUE(file.bytes);
  EXPECT_TRUE(file.bytes->starts_with("untrusted comment: minisign public key 53EB54206913843D\n"));
  auto key = minisign::parse_public_key(*file.bytes);
  ASSERT_TRUE(key.ok()) << key.error().message();
  // The id read from the key itself must equal the one in the comment line above it, which shows
  // that both belong to the same key.
  EXPECT_EQ(minisign::key_id_hex(key->key_id), "53EB54206913843D");
}

TEST(BridgeScript, CarriesTheLabelAsJsonAndDeliversEventsAsData) {
  const std::string script = bridge_script("main");
  EXPECT_NE(script.find("label: \"main\""), std::string::npos);
  // No placeholder text may be left in the script once the label has been filled in.
  EXPECT_EQ(script.find("LABEL"), std::string::npos);
  // Events have to arrive through JSON.parse and not through eval, so their content is treated as
  // data and never run as script.
  EXPECT_EQ(script.find("eval("), std::string::npos);
  EXPECT_NE(script.find("JSON.parse(batch)"), std::string::npos);
}

}  // namespace
}  // namespace bml
