// The opener against real GIO: handlers are desktop entries in a private XDG data directory,
// chosen by a private mimeapps.list, each a script that records what it was given. Its own
// executable, since GLib reads the XDG directories once per process.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "fakes/recording_app_handle.h"
#include "platform/opener.h"

namespace bml::platform {
namespace {

namespace fs = std::filesystem;

fs::path g_root;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A desktop entry `name` for `mime` types whose program appends its argument to `name`.log.
void add_handler(const std::string& name, const std::string& mime) {
  const fs::path script = g_root / (name + ".sh");
  write(script,
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (g_root / (name + ".log")).string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  write(g_root / "data/applications" / (name + ".desktop"),
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.string() +
            " %u\nMimeType=" + mime + ";\n");
}

class GioOpener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/bml-gio-opener-XXXXXX";
    g_root = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    setenv("HOME", g_root.c_str(), 1);
    add_handler("web", "x-scheme-handler/https");
    add_handler("custom", "x-scheme-handler/bmltest");
    add_handler("text", "text/plain");
    write(g_root / "config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=web.desktop\n"
          "x-scheme-handler/bmltest=custom.desktop\ntext/plain=text.desktop\n");
  }
  static void TearDownTestSuite() { fs::remove_all(g_root); }

  // Runs the GIO launcher on `uri` and iterates the main context until it reports.
  static Status launch(const std::string& uri) {
    std::optional<Status> outcome;
    gio_uri_launcher()(uri, [&](Status st) { outcome = std::move(st); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return outcome ? *outcome : Status(AppError::launch("no outcome"));
  }

  // What handler `name` has recorded, once it has written its line. The shell creates the log
  // before it writes to it, so the file's existence alone does not mean the line is there.
  static std::string recorded(const std::string& name) {
    const fs::path log = g_root / (name + ".log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(log)) {
        text = read(log);
        if (text.ends_with('\n')) break;
      }
      g_usleep(10000);
    }
    fs::remove(log);
    return text;
  }
};

TEST_F(GioOpener, TargetsBecomeUrisOrAreRefused) {
  struct Case {
    std::string target;
    std::optional<std::string> uri;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"about:blank", "about:blank"},
      {"/tmp/a b/é#1.txt", "file:///tmp/a%20b/%C3%A9%231.txt"},
      {"", std::nullopt},
      {"-rf", std::nullopt},
      {"--help", std::nullopt},
      {"relative/path.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto uri = target_uri(c.target);
    ASSERT_EQ(uri.ok(), c.uri.has_value()) << c.target;
    if (c.uri) {
      EXPECT_EQ(uri.value(), *c.uri) << c.target;
    }
  }
}

TEST_F(GioOpener, OpenWithHandsTheUriToTheLauncherAndNothingRefused) {
  std::vector<std::string> launched;
  const UriLauncher recorder = [&](const std::string& uri, std::function<void(Status)> done) {
    launched.push_back(uri);
    done(AppError::launch("no handler"));  // a later failure: reported on stderr, not here
  };
  EXPECT_TRUE(open_with(recorder, "/tmp/x y").ok());
  EXPECT_TRUE(open_with(recorder, "https://example.org/").ok());
  EXPECT_EQ(open_with(recorder, "-x").error().message(), "launch error: invalid target");
  EXPECT_FALSE(open_with(recorder, "x.txt").ok());
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///tmp/x%20y", "https://example.org/"}));
}

TEST_F(GioOpener, TheDefaultHandlerOfTheSchemeGetsTheUri) {
  ASSERT_TRUE(launch("bmltest://auth?code=a&x=%20").ok());
  EXPECT_EQ(recorded("custom"), "bmltest://auth?code=a&x=%20\n");
  ASSERT_TRUE(launch("https://example.org/page").ok());
  EXPECT_EQ(recorded("web"), "https://example.org/page\n");
}

TEST_F(GioOpener, AFileOpensWithTheHandlerOfItsType) {
  const fs::path file = g_root / "notes dir" / "é notes.txt";
  write(file, "plain text\n");
  auto uri = target_uri(file.string());
  ASSERT_TRUE(uri.ok());
  ASSERT_TRUE(launch(uri.value()).ok());
  // GIO gives a handler that takes URLs the local path of a local file.
  EXPECT_EQ(recorded("text"), file.string() + "\n");
}

TEST_F(GioOpener, AboutPagesOpenInTheWebBrowser) {
  ASSERT_TRUE(launch("about:blank").ok());
  EXPECT_EQ(recorded("web"), "about:blank\n");
}

TEST_F(GioOpener, ASchemeWithoutAHandlerFailsWithTheSystemsText) {
  Status st = launch("bmlnohandler:thing");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().message().starts_with("launch error: ")) << st.error().message();
  EXPECT_GT(st.error().message().size(), std::string("launch error: ").size());
}

// The open commands answer with what the desktop said: they run on a pool worker, post the
// launch to the main context (this thread, iterated here) and wait for GIO's callback.
TEST_F(GioOpener, OpenCommandsAnswerWithTheDesktopsOutcome) {
  testing::RecordingAppHandle app(false);
  Dispatcher dispatcher(
      app, [] { return static_cast<AppState*>(nullptr); }, 2);
  auto call = [&](const std::string& name, Json args) {
    std::mutex mu;
    std::optional<Reply> reply;
    CommandRequest req{name, std::move(args), "main", Resolver([&](Reply r) {
                         std::lock_guard lock(mu);
                         reply = std::move(r);
                       })};
    EXPECT_TRUE(dispatcher.invoke_handler(req)) << name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      app.run_posted();
      g_main_context_iteration(nullptr, FALSE);
      std::lock_guard lock(mu);
      if (reply) return *reply;
    }
    return Reply::refused("no reply");
  };

  // Nothing on this desktop opens the type of this file: the page hears that, with the reason.
  const fs::path unknown = g_root / "blob.bml-no-handler";
  write(unknown, std::string("\x00\x01\x02\x03", 4));
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"open_path", {{"path", unknown.string()}}},
           {"launch_target", {{"kind", "file"}, {"value", unknown.string()}}}}) {
    Reply r = call(name, args);
    ASSERT_EQ(r.kind, Reply::Kind::Failed) << name << " " << r.value.dump() << r.text;
    EXPECT_EQ(r.value["code"], "LAUNCH") << r.value.dump();
    const std::string message = r.value["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("launch error: ")) << message;
    EXPECT_GT(message.size(), std::string("launch error: ").size()) << message;
  }

  // What the desktop can open answers success once the handler has been started.
  const fs::path notes = g_root / "notes.txt";
  write(notes, "plain text\n");
  Reply opened = call("open_path", {{"path", notes.string()}});
  EXPECT_EQ(opened.kind, Reply::Kind::Ok) << opened.value.dump() << opened.text;
  EXPECT_EQ(recorded("text"), notes.string() + "\n");
  Reply page = call("launch_target", {{"kind", "url"}, {"value", "https://example.org/page"}});
  EXPECT_EQ(page.kind, Reply::Kind::Ok) << page.value.dump() << page.text;
  EXPECT_EQ(recorded("web"), "https://example.org/page\n");
}

}  // namespace
}  // namespace bml::platform
