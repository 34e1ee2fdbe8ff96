// The command bridge over a real WebKit page, with its calls settled on worker threads the way
// async and deferred commands are. It needs $DISPLAY: ctest runs it under its own Xvfb (test
// "shell_webkit"); in the plain run without a display it is skipped.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_context.h"
#include "shell/bridge_script.h"
#include "shell/command_bridge.h"
#include "shell/event_hub.h"
#include "shell/test_hooks.h"
#include "shell/webkit_page_test.h"
#include "shell/webkit_web_view.h"
#include "util/thread_pool.h"

namespace bml {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps `kInFlight` calls open at once until `kCalls` have been answered, counting the answers
// that came back wrong.
constexpr int kCalls = 6000;
constexpr int kInFlight = 48;
constexpr const char* kCallingPage = R"HTML(<!doctype html><html><body><script>
window.done = 0; window.wrong = 0; window.failed = "";
const [calls, inFlight] = document.currentScript.dataset.counts.split(",").map(Number);
let sent = 0;
function next() {
  if (sent >= calls) return;
  const n = sent++;
  window.__BML__.invoke("echo", {n}).then((value) => {
    if (value.n !== n) window.wrong++;
    window.done++;
    next();
  }, (e) => { window.failed = String(e); });
}
for (let i = 0; i < inFlight; i++) next();
</script></body></html>)HTML";

// Posts `held` calls that are left open.
constexpr int kHeld = 16;
constexpr const char* kHoldingPage = R"HTML(<!doctype html><html><body><script>
const held = Number(document.currentScript.dataset.counts);
for (let i = 0; i < held; i++) {
  window.__BML__.invoke("hold", {});
}
</script></body></html>)HTML";

// `page` with the page side of the bridge ahead of it, as the app's own pages get it.
std::string with_bridge(const std::string& page) {
  return "<script>" + bridge_script("main") + "</script>" + page;
}

// `page` after the page side of the bridge, as the app's own pages get it, with its script's
// data-counts set to `counts`.
std::string with_counts(std::string page, const std::string& counts) {
  page.replace(page.find("<script>"), 8, "<script data-counts=\"" + counts + "\">");
  return with_bridge(page);
}

// The JavaScript contexts the engine hands the bridge with its messages, and the threads their
// wrappers were finalized on. A test handler ahead of the bridge's sees each message first.
struct ContextWatch {
  std::mutex mu;
  std::set<JSCContext*> seen;                 // guarded by mu
  std::vector<std::thread::id> finalized_on;  // guarded by mu
  gulong handler = 0;

  void watch(WebKitUserContentManager* ucm) {
    handler =
        g_signal_connect(ucm, "script-message-with-reply-received::bml",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply*, gpointer self) -> gboolean {
                           auto* w = static_cast<ContextWatch*>(self);
                           JSCContext* ctx = jsc_value_get_context(value);
                           std::lock_guard lock(w->mu);
                           if (w->seen.insert(ctx).second) {
                             g_object_weak_ref(
                                 G_OBJECT(ctx),
                                 +[](gpointer self, GObject* gone) {
                                   auto* w = static_cast<ContextWatch*>(self);
                                   std::lock_guard lock(w->mu);
                                   w->seen.erase(reinterpret_cast<JSCContext*>(gone));
                                   w->finalized_on.push_back(std::this_thread::get_id());
                                 },
                                 w);
                           }
                           return FALSE;  // on to the bridge
                         }),
                         this);
  }
  std::size_t finalized() {
    std::lock_guard lock(mu);
    return finalized_on.size();
  }
};

class WebKitBridge : public testing::WebKitPageTest {
 protected:
  void SetUp() override {
    WebKitPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto ctx = AppContext::build();
    ASSERT_TRUE(ctx.ok());
    dir_ = std::filesystem::temp_directory_path() / ("bml-bridge-" + std::to_string(::getpid()));
    views_ = std::make_unique<WebKitViews>(*ctx, dir_.string(), dir_.string());
    view_ = views_->create_app_view(nullptr, false);
  }
  void TearDown() override {
    view_.reset();
    views_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Hands the page's messages to `bridge` as an app page's, with `contexts` seeing each first;
  // returns the view's content manager, whose signal `contexts` is connected to.
  WebKitUserContentManager* route(CommandBridge& bridge, ContextWatch& contexts) {
    auto* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_->widget()));
    contexts.watch(ucm);
    view_->set_bridge_handler([&bridge](std::optional<std::string> text,
                                        std::shared_ptr<BridgeReply> reply) {
      bridge.on_message("main", "app://localhost/index.html", std::move(text), std::move(reply));
    });
    return ucm;
  }

  std::string page_value(const char* script) {
    std::string out;
    bool done = false;
    view_->run_async_script(std::string("return JSON.stringify(") + script + ");",
                            [&](bool, std::string text) {
                              out = std::move(text);
                              done = true;
                            });
    EXPECT_TRUE(spin_until([&] { return done; }));
    return out;
  }

  std::filesystem::path dir_;
  std::unique_ptr<WebKitViews> views_;
  std::unique_ptr<WebView> view_;
};

TEST_F(WebKitBridge, TheEnginesObjectsEndOnTheMainThreadWhereverCallsAreSettled) {
  const auto main_thread = std::this_thread::get_id();
  TestHooks hooks;
  EventHub hub([](const auto&) {});
  int answered = 0;  // on the main thread
  CommandBridge bridge([](std::string_view, std::string_view, std::string_view) { return false; },
                       [&](std::function<void()> fn) {
                         hub.in_order([fn = std::move(fn), &answered] {
                           fn();
                           ++answered;
                         });
                       },
                       hooks);
  ThreadPool workers(4);
  // Each call is settled on a worker, which keeps its resolver a little longer, as a deferred
  // call's holder does after it has handed on the outcome. Calls named "hold" wait until the
  // test lets them go (a prompt left unanswered across a reload).
  std::mutex held_mu;
  std::vector<CommandRequest> held;
  int received = 0;  // on the main thread
  bridge.set_command_handler([&](CommandRequest& r) {
    ++received;
    if (r.command == "hold") {
      std::lock_guard lock(held_mu);
      held.push_back(std::move(r));
      return true;
    }
    workers.post([req = std::move(r)]() mutable {
      req.resolver.settle(Reply::ok(req.payload));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
    return true;
  });
  ContextWatch contexts;
  auto* ucm = route(bridge, contexts);
  int loads = 0;
  view_->on_load_finished([&] { ++loads; });
  auto load = [&](const std::string& page) {
    const int before = loads;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_->widget()), page.c_str(), "http://127.0.0.1/");
    return spin_until([&] { return loads > before; });
  };

  ASSERT_TRUE(
      load(with_counts(kCallingPage, std::to_string(kCalls) + "," + std::to_string(kInFlight))));
  auto last_poll = Clock::now();
  int done = 0;
  ASSERT_TRUE(spin_until([&] {
    if (Clock::now() - last_poll > std::chrono::milliseconds(200)) {
      last_poll = Clock::now();
      done = std::atoi(page_value("window.done").c_str());
    }
    return done >= kCalls;
  })) << done
      << " of " << kCalls << " calls answered";
  EXPECT_EQ(page_value("window.wrong"), "0");
  EXPECT_EQ(page_value("window.failed"), "\"\"");

  // Calls still open when their page goes away are answered afterwards, from workers.
  ASSERT_TRUE(load(with_counts(kHoldingPage, std::to_string(kHeld))));
  ASSERT_TRUE(spin_until([&] {
    std::lock_guard lock(held_mu);
    return held.size() == static_cast<std::size_t>(kHeld);
  }));
  ASSERT_TRUE(
      load(with_counts(kCallingPage, std::to_string(kCalls) + "," + std::to_string(kInFlight))));
  {
    std::lock_guard lock(held_mu);
    for (auto& r : held) {
      workers.post([req = std::move(r)]() mutable {
        req.resolver.settle(Reply::ok(nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
    }
    held.clear();
  }
  workers.join();
  ASSERT_TRUE(spin_until([&] { return answered == received; })) << answered << " of " << received;
  g_signal_handler_disconnect(ucm, contexts.handler);

  std::lock_guard lock(contexts.mu);
  // The engine lets its message contexts go from time to time; each of those ends must have
  // been on the main thread.
  ASSERT_GT(contexts.finalized_on.size(), 0u) << "no context was let go of: nothing was checked";
  for (const auto& id : contexts.finalized_on) {
    EXPECT_EQ(id, main_thread) << "a JavaScript context was finalized on a worker";
  }
}

// The engine keeps one JavaScript context for the messages of all pages and replaces it once it
// has been idle for a while. Calls held open across that (a prompt left unanswered, a long
// program run) must keep no reference to their messages' context, and their answers must not
// carry a value of a context the engine has let go of: either left two JavaScript machines
// sharing values, and the engine's heap corrupted a minute or two later. Each round leaves
// calls open past the engine's idle release, makes quick calls in the context that replaced
// it, and only then answers the open ones.
TEST_F(WebKitBridge, CallsHeldOpenAcrossTheEnginesContextReplacementKeepNoContextAlive) {
  constexpr int kRounds = 6;
  constexpr int kHeldPerRound = 3;
  // The engine drops a message context that has been idle for 10 s.
  constexpr auto kEngineIdleRelease = std::chrono::seconds(15);
  TestHooks hooks;
  EventHub hub([](const auto&) {});
  CommandBridge bridge([](std::string_view, std::string_view, std::string_view) { return false; },
                       [&](std::function<void()> fn) { hub.in_order(std::move(fn)); }, hooks);
  ThreadPool workers(4);
  std::vector<CommandRequest> held;  // on the main thread
  bridge.set_command_handler([&](CommandRequest& r) {
    if (r.command == "hold") {
      held.push_back(std::move(r));
      return true;
    }
    workers.post([req = std::move(r)]() mutable { req.resolver.settle(Reply::ok(req.payload)); });
    return true;
  });
  ContextWatch contexts;
  auto* ucm = route(bridge, contexts);
  bool loaded = false;
  view_->on_load_finished([&] { loaded = true; });
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view_->widget()),
      with_bridge("<!doctype html><script>window.answers = [];</script>").c_str(),
      "http://127.0.0.1/");
  ASSERT_TRUE(spin_until([&] { return loaded; }));

  // Runs `body` in the page and waits for its result. A script's result reaches us through the
  // same engine context as the messages do, so none runs while the test waits for it to go.
  auto run = [&](const std::string& body) {
    std::string out;
    bool done = false;
    view_->run_async_script(body, [&](bool ok, std::string text) {
      out = ok ? std::move(text) : "script failed: " + text;
      done = true;
    });
    EXPECT_TRUE(spin_until([&] { return done; }));
    return out;
  };

  for (int round = 0; round < kRounds; ++round) {
    const std::string r = std::to_string(round);
    run("for (let i = 0; i < " + std::to_string(kHeldPerRound) +
        "; i++) window.__BML__.invoke('hold', {round: " + r +
        ", i}).then((v) => window.answers.push(v), (e) => window.answers.push(String(e)));"
        "return 1;");
    ASSERT_TRUE(spin_until([&] { return held.size() == kHeldPerRound; }));

    // Longer than the engine lets its context sit idle. No script runs meanwhile: a script's
    // result comes back through that same context and would keep it in use.
    const auto idle_until = Clock::now() + kEngineIdleRelease;
    ASSERT_TRUE(spin_until([&] { return Clock::now() >= idle_until; }));
    {
      std::lock_guard lock(contexts.mu);
      EXPECT_TRUE(contexts.seen.empty())
          << "round " << round << ": " << contexts.seen.size()
          << " message contexts kept alive by the " << held.size() << " calls open";
    }

    // Quick calls in the context that replaced it, while the old calls are still open.
    EXPECT_EQ(run("const all = [];"
                  "for (let n = 0; n < 50; n++) all.push(window.__BML__.invoke('echo', {n}));"
                  "const got = await Promise.all(all);"
                  "return got.every((v, i) => v.n === i) ? 'ok' : 'wrong';"),
              "ok");

    for (auto& req : held) {
      workers.post(
          [req = std::move(req)]() mutable { req.resolver.settle(Reply::ok(req.payload)); });
    }
    held.clear();
    const std::string expected = std::to_string((round + 1) * kHeldPerRound);
    ASSERT_TRUE(spin_until([&] { return run("return window.answers.length;") == expected; }));
  }
  workers.join();
  g_signal_handler_disconnect(ucm, contexts.handler);

  std::string expected = "[";
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kHeldPerRound; ++i) {
      expected += (expected.size() > 1 ? ",\"" : "\"") + std::to_string(round) + "." +
                  std::to_string(i) + "\"";
    }
  }
  expected += "]";
  EXPECT_EQ(run("return JSON.stringify(window.answers.map((a) => a.round + '.' + a.i).sort());"),
            expected);
}

}  // namespace
}  // namespace bml
