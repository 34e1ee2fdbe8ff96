// The shell's services through the real dispatcher, with the compiled capability sets and
// scopes deciding, and a recording stand-in for the windows.
#include "shell/shell_services.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/dispatcher.h"
#include "fakes/recording_app_handle.h"
#include "shell/app_context.h"

namespace bml {
namespace {

// Builds the context on the first call and hands the same one to later callers, so the capability
// sets and scopes are set up once per process. The reference stays good until exit because the
// result is a static local.
const AppContext& context() {
  static auto ctx = AppContext::build();
  if (!ctx.ok()) {
    // ADD_FAILURE only records the failure and goes on, so the abort is needed: without it the
    // return below would dereference a result that holds no context.
    ADD_FAILURE() << ctx.error().message();
    std::abort();
  }
  return **ctx;
}

// Windows "main" and "assistant"; records every call that changes something.
class FakeShellServices final : public ShellServices {
 public:
  // One entry per recorded call, in call order: the action, a space, then the window label. An
  // action without a window leaves the label empty but keeps the space, so a download of rid 7 is
  // logged as "download 7 " with a trailing blank.
  std::vector<std::string> calls;

  std::vector<std::string> window_labels() override { return {"main", "assistant"}; }
  bool has_window(std::string_view l) override { return l == "main" || l == "assistant"; }
  void show(std::string_view l) override { record("show", l); }
  void hide(std::string_view l) override { record("hide", l); }
  void focus(std::string_view l) override { record("focus", l); }
  void unminimize(std::string_view l) override { record("unminimize", l); }
  // The two windows answer differently, so a query made by main about the assistant shows whether
  // the label argument or the caller was used.
  bool is_visible(std::string_view l) override { return l == "main"; }
  bool is_minimized(std::string_view) override { return false; }
  bool is_always_on_top(std::string_view l) override { return l == "assistant"; }
  void set_always_on_top(std::string_view l, bool on) override {
    record(on ? "on_top" : "not_on_top", l);
  }
  std::string title(std::string_view) override { return ""; }
  void start_dragging(std::string_view l) override { record("drag", l); }
  WindowSize inner_size(std::string_view) override { return {760, 1080}; }
  // Taller than inner_size by 30, so a handler that mixed up the two sizes would give 1080 where
  // the test expects 1110.
  WindowSize outer_size(std::string_view) override { return {760, 1110}; }
  WindowPosition outer_position(std::string_view) override { return {-20, 40}; }
  void set_size(std::string_view l, WindowSize s) override {
    record("set_size " + std::to_string(s.width) + "x" + std::to_string(s.height), l);
  }
  void set_position(std::string_view l, WindowPosition p) override {
    record("set_position " + std::to_string(p.x) + "," + std::to_string(p.y), l);
  }
  double scale_factor(std::string_view) override { return 2.0; }
  std::optional<WindowMonitor> current_monitor(std::string_view) override {
    return WindowMonitor{"DP-1", {0, 0}, {3840, 2160}, 2.0};
  }
  void emit_to(std::string_view target, std::string_view event, const Json& payload) override {
    record("emit_to " + std::string(event) + " " + payload.dump(), target);
  }
  Status open_url(const std::string& url) override {
    record("open", url);
    return ok_status();
  }
  void restart() override { record("restart", ""); }
  Result<Json> update_check() override { return Json(nullptr); }
  Status update_download(std::int64_t rid, std::string_view) override {
    record("download " + std::to_string(rid), "");
    return ok_status();
  }
  Status update_install(std::int64_t) override { return AppError::invalid("not downloaded"); }

 private:
  void record(const std::string& what, std::string_view label) {
    calls.push_back(what + " " + std::string(label));
  }
};

class ShellServiceCommands : public ::testing::Test {
 protected:
  // Installs both checks before a test makes its first call. gtest builds a new fixture for each
  // test, so the call log starts empty and a check replaced in one test does not reach the next.
  ShellServiceCommands() {
    app.attach(static_cast<ShellServices*>(&services));
    dispatcher.set_permission_check(capability_check(context()));
    dispatcher.set_scope_check(scope_check(context()));
  }

  // Makes an asynchronous command look synchronous: it sends the request as if from the given
  // window, then blocks until the resolver has been handed a reply. The resolver's callback refers
  // to locals of this function, so returning before it has run would leave it writing to a dead
  // stack frame.
  Reply call(const std::string& window, const std::string& name, Json args) {
    std::optional<Reply> reply;
    std::mutex mu;
    std::condition_variable cv;
    CommandRequest req{name, std::move(args), window, Resolver([&](Reply r) {
                         std::lock_guard lock(mu);
                         reply = std::move(r);
                         // Notifying under the lock keeps the condition variable alive during the
                         // call, since the waiter cannot leave wait and destroy it until the mutex
                         // is released.
                         cv.notify_all();
                       })};
    EXPECT_TRUE(dispatcher.invoke_handler(req)) << name;
    std::unique_lock lock(mu);
    // The predicate covers a reply that arrived before the wait began, such as one given inside
    // invoke_handler; its notification would otherwise be missed.
    cv.wait(lock, [&] { return reply.has_value(); });
    return *reply;
  }

  // Order matters: the dispatcher takes app in its initializer, so app has to come before it.
  // Destruction runs in reverse, so the dispatcher goes while the app handle and the services
  // still exist.
  FakeShellServices services;
  testing::RecordingAppHandle app;
  Dispatcher dispatcher{app, [] { return nullptr; }, 2, shell_service_groups()};
};

TEST_F(ShellServiceCommands, RefusalsComeFromTheDispatcherAndTheHandlerDoesNotRun) {
  const std::string set_size = "plugin:window|set_size";
  const struct {
    // The calling window, which a permission refusal names; a label inside args is the window to
    // act on.
    const char* window;
    std::string command;
    Json args;
    std::string refusal;
  } cases[] = {
      // Permission: the compiled capability sets, per calling window.
      {"main",
       set_size,
       {{"label", "main"}, {"width", 1100}, {"height", 700}},
       "window.set_size not allowed on window \"main\""},
      {"assistant",
       "plugin:window|set_position",
       {{"x", 10}, {"y", 10}},
       "window.set_position not allowed on window \"assistant\""},
      {"main",
       "plugin:window|unminimize",
       {{"label", "main"}},
       "window.unminimize not allowed on window \"main\""},
      {"assistant",
       "plugin:window|create",
       {{"label", "assistant"}},
       "window.create not allowed on window \"assistant\""},
      {"assistant", "plugin:process|restart", Json::object(),
       "process.restart not allowed on window \"assistant\""},
      {"assistant", "plugin:updater|check", Json::object(),
       "updater.check not allowed on window \"assistant\""},
      {"inapp_browser",
       "plugin:event|emit",
       {{"event", "x"}},
       "event.emit not allowed on window \"inapp_browser\""},
      // Decoding: the same frame and reasons as the application's commands.
      {"assistant",
       set_size,
       {{"height", 550}},
       "invalid args `width` for command `plugin:window|set_size`: command "
       "plugin:window|set_size missing required key width"},
      {"assistant",
       set_size,
       {{"width", "wide"}, {"height", 550}},
       "invalid args `width` for command `plugin:window|set_size`: invalid type: string, "
       "expected a non-negative integer"},
      {"assistant",
       set_size,
       {{"width", 0}, {"height", 550}},
       "invalid args `width` for command `plugin:window|set_size`: invalid value: 0, expected a "
       "size between 1 and 65535"},
      {"main",
       "plugin:window|show",
       {{"label", 5}},
       "invalid args `label` for command `plugin:window|show`: invalid type: integer, expected "
       "a string"},
      {"main",
       "plugin:window|set_always_on_top",
       {{"label", "main"}},
       "invalid args `alwaysOnTop` for command `plugin:window|set_always_on_top`: command "
       "plugin:window|set_always_on_top missing required key alwaysOnTop"},
      {"main", "plugin:updater|download", Json::object(),
       "invalid args `rid` for command `plugin:updater|download`: command "
       "plugin:updater|download missing required key rid"},
      // Event names: letters, digits, "-", "/", ":" and "_" only.
      {"main",
       "plugin:event|emit",
       {{"event", "copilot update"}},
       "invalid args `event` for command `plugin:event|emit`: an event name is not empty and "
       "holds only letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {"assistant",
       "plugin:event|emit_to",
       {{"target", "main"}, {"event", ""}},
       "invalid args `event` for command `plugin:event|emit_to`: an event name is not empty "
       "and holds only letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {"main",
       "plugin:event|emit_to",
       {{"event", "a"}},
       "invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to "
       "missing required key target"},
      // Scope: the opener's configured URL patterns.
      {"main",
       "plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       "opener.open_url not allowed for this url (allowed: mailto:* tel:* http://* https://*)"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.window, c.command, c.args);
    // A refusal carries its reason in text, whereas an error from a handler has kind Failed and an
    // error object in value.
    EXPECT_EQ(r.kind, Reply::Kind::Refused) << c.window << " " << c.command << r.value.dump();
    EXPECT_EQ(r.text, c.refusal) << c.window << " " << c.command;
  }
  // The cases share one fixture, so these two checks after the loop cover the whole table: a
  // single recorded window call or broadcast event from one case would fail them.
  EXPECT_EQ(services.calls, std::vector<std::string>{});
  EXPECT_EQ(app.events().size(), 0u);
}

TEST_F(ShellServiceCommands, GrantedCallsReachTheWindowsAndAnswerWithTheirResult) {
  // No label is given, yet the log below names the assistant: the handler falls back to the
  // calling window.
  EXPECT_EQ(call("assistant", "plugin:window|set_size", {{"width", 760}, {"height", 1080}}).kind,
            Reply::Kind::Ok);
  Reply r = call("assistant", "plugin:window|outer_size", {{"label", "assistant"}});
  EXPECT_EQ(r.value, Json({{"width", 760}, {"height", 1110}}));
  r = call("assistant", "plugin:window|outer_position", Json::object());
  EXPECT_EQ(r.value, Json({{"x", -20}, {"y", 40}}));
  r = call("main", "plugin:window|current_monitor", {{"label", "assistant"}});
  EXPECT_EQ(r.value, Json::parse(R"({"name":"DP-1","position":{"x":0,"y":0},
                                     "size":{"width":3840,"height":2160},"scaleFactor":2.0})"));
  r = call("main", "plugin:window|is_visible", {{"label", "assistant"}});
  EXPECT_EQ(r.value, Json(false));
  EXPECT_EQ(call("main", "plugin:window|hide", {{"label", "main"}}).kind, Reply::Kind::Ok);
  // emit_to goes through the shell services and ends up in services.calls, while the plain emit
  // calls after it go to the app handle's events, so the two logs are checked separately below.
  EXPECT_EQ(call("main", "plugin:event|emit_to",
                 {{"target", "assistant"}, {"event", "copilot:update"}, {"payload", {{"n", 1}}}})
                .kind,
            Reply::Kind::Ok);
  EXPECT_EQ(call("assistant", "plugin:event|emit", {{"event", "copilot:request"}}).kind,
            Reply::Kind::Ok);
  // This name uses each permitted kind of character: letters, a digit, colon, underscore, slash
  // and hyphen.
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "stt:Run_9/a-b"}, {"payload", 1}}).kind,
            Reply::Kind::Ok);
  EXPECT_EQ(call("assistant", "plugin:opener|open_url", {{"url", "mailto:a@example.org"}}).kind,
            Reply::Kind::Ok);
  EXPECT_EQ(call("main", "plugin:updater|download", {{"rid", 7}}).kind, Reply::Kind::Ok);

  // A window the shell does not have, and a failing service, answer with an AppError.
  r = call("main", "plugin:window|hide", {{"label", "nowhere"}});
  EXPECT_EQ(r.kind, Reply::Kind::Failed);
  EXPECT_EQ(r.value, Json({{"code", "NOT_FOUND"}, {"message", "not found: window nowhere"}}));
  r = call("main", "plugin:updater|install", {{"rid", 7}});
  EXPECT_EQ(r.value, Json({{"code", "INVALID"}, {"message", "invalid input: not downloaded"}}));

  const std::vector<std::string> expected = {
      "set_size 760x1080 assistant", "hide main",   R"(emit_to copilot:update {"n":1} assistant)",
      "open mailto:a@example.org",   "download 7 ",
  };
  EXPECT_EQ(services.calls, expected);
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[0].name, "copilot:request");
  // The emit of copilot:request had no payload key; that arrives as JSON null rather than being
  // refused.
  EXPECT_TRUE(app.events()[0].payload.is_null());
  EXPECT_EQ(app.events()[1].name, "stt:Run_9/a-b");
  EXPECT_EQ(app.events()[1].payload, Json(1));
}

// The page opens the overlay by "create" when it cannot tell whether the window exists: the
// configured window must then appear, not stay hidden.
TEST_F(ShellServiceCommands, CreateOfAConfiguredWindowShowsIt) {
  EXPECT_EQ(call("main", "plugin:window|create", {{"label", "assistant"}}).kind, Reply::Kind::Ok);
  EXPECT_EQ(services.calls, std::vector<std::string>{"show assistant"});
  // Create makes no new window for an unknown label; it answers as hide does for one.
  const Reply r = call("main", "plugin:window|create", {{"label", "nowhere"}});
  EXPECT_EQ(r.value, Json({{"code", "NOT_FOUND"}, {"message", "not found: window nowhere"}}));
}

// No capability set grants set_position today; its decoding still holds for a host that does.
TEST_F(ShellServiceCommands, SetPositionTakesSignedPhysicalPixels) {
  // Replaces the capability check for this fixture only. With the compiled sets the assistant's
  // set_position is refused outright, so the decoding of y would go untested.
  dispatcher.set_permission_check([](std::string_view, std::string_view) { return true; });
  const std::string prefix = "invalid args `y` for command `plugin:window|set_position`: ";
  // The lower limit is tested from both sides: -65535 is accepted and -65536 refused.
  // 18446744073709551615 is the largest unsigned 64-bit value; converted to signed it would turn
  // into -1, which lies in range, so the range check has to see the unsigned value.
  const struct {
    Json y;
    std::string refusal;
  } cases[] = {
      {40, ""},
      {-65535, ""},
      {-65536, "invalid value: -65536, expected an integer between -65535 and 65535"},
      {18446744073709551615u,
       "invalid value: 18446744073709551615, expected an integer between -65535 and 65535"},
      {1.5, "invalid type: floating point number, expected an integer"},
      {"40", "invalid type: string, expected an integer"},
  };
  for (const auto& c : cases) {
    // x stays at a valid -20, so a refusal can only be about y, as the prefix expects.
    Reply r = call("assistant", "plugin:window|set_position", {{"x", -20}, {"y", c.y}});
    if (c.refusal.empty()) {
      EXPECT_EQ(r.kind, Reply::Kind::Ok) << c.y.dump() << r.text;
    } else {
      EXPECT_EQ(r.text, prefix + c.refusal) << c.y.dump();
    }
  }
  // Only the two accepted values reach the window; the four refused ones leave no entry.
  const std::vector<std::string> expected = {"set_position -20,40 assistant",
                                             "set_position -20,-65535 assistant"};
  EXPECT_EQ(services.calls, expected);
}

}  // namespace
}  // namespace bml
