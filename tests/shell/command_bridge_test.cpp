#include "shell/command_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "commands/dispatcher.h"
#include "fakes/fake_web_view.h"
#include "fakes/recording_app_handle.h"
#include "shell/test_hooks.h"

namespace bml {
namespace {

using testing::FakeWebView;

Json reply_json(const std::shared_ptr<testing::RecordedReply>& r) {
  EXPECT_TRUE(r->answer_text().has_value()) << r->rejection().value_or("");
  return Json::parse(r->answer_text().value_or("null"));
}

TEST(ReplyEncoding, EachKindHasOneWireShape) {
  const struct {
    Reply reply;
    const char* wire;
  } cases[] = {
      {Reply::ok(Json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})"},
      {Reply::ok(nullptr), R"({"ok":true,"value":null})"},
      {Reply::failed(AppError::not_found("x")),
       R"({"ok":false,"error":{"code":"NOT_FOUND","message":"not found: x"}})"},
      {Reply::refused("no"), R"({"ok":false,"error":"no"})"},
      // Bytes that are not UTF-8 never make the reply unencodable.
      {Reply::ok(std::string("a\xff")), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_reply(c.reply), c.wire);
}

// The bridge wired as the shell wires it, with a fake view on our own origin.
struct BridgeFixture : ::testing::Test {
  TestHooks hooks;
  std::vector<std::string> granted{"event|emit"};
  CommandBridge bridge{
      [this](std::string_view window, std::string_view service, std::string_view command) {
        return window == "main" &&
               std::find(granted.begin(), granted.end(),
                         std::string(service) + "|" + std::string(command)) != granted.end();
      },
      [](std::function<void()> fn) { fn(); }, hooks};
  FakeWebView view{"app://localhost/index.html"};
  std::vector<CommandRequest> requests;

  void SetUp() override {
    bridge.attach(view, "main");
    // The handler takes one application command and one declared service command; the
    // capabilities it checks itself are not the bridge's business.
    bridge.set_command_handler([this](CommandRequest& r) {
      if (r.command == "known") {
        r.resolver.settle(Reply::ok(r.payload));
      } else if (r.command == "plugin:declared|call") {
        r.resolver.settle(Reply::ok(Json{{"args", r.payload}, {"window", r.window}}));
      } else {
        return false;
      }
      return true;
    });
  }
};

TEST_F(BridgeFixture, MessagesFromAnyOtherPageAreRejectedUnread) {
  for (const char* uri : {"about:blank", "blob:app://localhost/1234", "https://example.org/", "",
                          "app:/localhost/"}) {
    view.set_uri(uri);
    auto r = view.post(R"({"command":"known","args":{}})");
    EXPECT_EQ(r->rejection(), "bridge refused: foreign origin") << uri;
  }
  view.set_uri("app://localhost/index.html");
  EXPECT_EQ(view.post(std::nullopt)->rejection(), "bridge refused: foreign origin");
}

TEST_F(BridgeFixture, RoutesServicesByCapabilityAndCommandsByName) {
  const struct {
    const char* message;
    const char* reply;
  } cases[] = {
      {R"({"command":"known","args":{"x":[1,2]}})", R"({"ok":true,"value":{"x":[1,2]}})"},
      {R"({"command":"known"})", R"({"ok":true,"value":{}})"},
      {R"({"command":"plugin:declared|call","args":{"e":1}})",
       R"({"ok":true,"value":{"args":{"e":1},"window":"main"}})"},
      {R"({"command":"plugin:event|emit","args":{"e":1}})",
       R"({"ok":false,"error":"plugin:event|emit is not available yet"})"},
      {R"({"command":"plugin:event|emit_to"})",
       R"({"ok":false,"error":"event.emit_to not allowed on window \"main\""})"},
      {R"({"command":"plugin:event"})",
       R"({"ok":false,"error":"event. not allowed on window \"main\""})"},
      {R"({"command":"unknown"})", R"({"ok":false,"error":"command unknown not found"})"},
      {R"([1])", R"({"ok":false,"error":"malformed bridge message"})"},
      {R"({"command":7})", R"({"ok":false,"error":"malformed bridge message"})"},
      {R"({"command":"known")", R"({"ok":false,"error":"malformed bridge message"})"},
      {"", R"({"ok":false,"error":"malformed bridge message"})"},
  };
  for (const auto& c : cases) {
    auto r = view.post(c.message);
    ASSERT_EQ(r->count(), 1) << c.message;
    EXPECT_EQ(r->answer_text(), c.reply) << c.message;
  }
  granted.push_back("event|emit_to");
  EXPECT_EQ(view.post(R"({"command":"plugin:event|emit_to"})")->answer_text(),
            R"({"ok":false,"error":"plugin:event|emit_to is not available yet"})");
}

TEST_F(BridgeFixture, KeysTheArgumentsRepeatTravelWithTheRequestRelativeToThem) {
  std::vector<RepeatedKey> seen;
  bridge.set_command_handler([&](CommandRequest& r) {
    seen = r.repeated_keys;
    r.resolver.settle(Reply::ok(r.payload));
    return true;
  });
  auto r = view.post(
      R"({"command":"known","command":"known","args":{"a":1,"a":2,"e":{"id":"x","id":"y"}}})");
  EXPECT_EQ(r->answer_text(), R"({"ok":true,"value":{"a":2,"e":{"id":"y"}}})");
  // The message's own repeated "command" is not the arguments'.
  EXPECT_EQ(seen, (std::vector<RepeatedKey>{{"", "a"}, {"/e", "id"}}));
  view.post(R"({"command":"known","args":{"a":1},"argsx":{"a":1,"a":2}})");
  EXPECT_TRUE(seen.empty());
}

TEST_F(BridgeFixture, RefusalsEchoOnlyAShortPrefixOfAHugeName) {
  const std::string huge(10'000'000, 'x');
  for (const std::string& command : {huge, "plugin:" + huge + "|y", "plugin:event|" + huge}) {
    if (command.starts_with("plugin:event|")) granted.push_back("event|" + huge);
    auto r = view.post(Json{{"command", command}}.dump());
    ASSERT_EQ(r->count(), 1);
    const std::string text = r->answer_text().value_or("");
    EXPECT_LT(text.size(), 200u) << text.substr(0, 200);
    EXPECT_NE(text.find("x…"), std::string::npos) << text.substr(0, 200);
  }
}

TEST_F(BridgeFixture, RepliesWaitForWhatWasHandedOverBefore) {
  std::vector<std::function<void()>> queued;
  CommandBridge ordered([](auto, auto, auto) { return true; },
                        [&](std::function<void()> fn) { queued.push_back(std::move(fn)); }, hooks);
  ordered.set_command_handler([](CommandRequest& r) {
    r.resolver.settle(Reply::ok(1));
    return true;
  });
  FakeWebView v("app://localhost/floating.html");
  ordered.attach(v, "assistant");
  auto r = v.post(R"({"command":"x"})");
  EXPECT_EQ(r->count(), 0);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(r->answer_text(), R"({"ok":true,"value":1})");
}

// A reply that stands in for the web engine's, whose objects may be used and let go of on the
// main thread only: it records the threads that answer it and that let go of it last.
struct ReplyThreads {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::thread::id> answered_on, released_on;  // guarded by mu
  std::string answer;                                       // guarded by mu
};
class ThreadRecordingReply final : public BridgeReply {
 public:
  explicit ThreadRecordingReply(std::shared_ptr<ReplyThreads> seen) : seen_(std::move(seen)) {}
  ~ThreadRecordingReply() override {
    std::lock_guard lock(seen_->mu);
    seen_->released_on = std::this_thread::get_id();
    seen_->cv.notify_all();
  }
  void answer(std::string text) override {
    std::lock_guard lock(seen_->mu);
    seen_->answered_on = std::this_thread::get_id();
    seen_->answer = std::move(text);
  }
  void reject(std::string message) override { answer("rejected: " + message); }

 private:
  std::shared_ptr<ReplyThreads> seen_;
};

// Each way a call can end off the main thread: settled on its worker, kept by its worker and
// settled by another thread (a prompt's answer), and settled after the page was reloaded. In
// each, the thread that settled holds on to the resolver until the answer has reached the page,
// so the last reference to the reply is wherever the resolver ends.
TEST(BridgeReplies, AreAnsweredAndLetGoOfOnTheMainThreadWhereverTheCallEnds) {
  enum class Ending { OnItsWorker, Deferred, AfterReload };
  for (const Ending ending : {Ending::OnItsWorker, Ending::Deferred, Ending::AfterReload}) {
    SCOPED_TRACE(static_cast<int>(ending));
    const auto main_thread = std::this_thread::get_id();
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::function<void()>> to_main;  // guarded by mu: the main queue
    bool page_answered = false;                  // guarded by mu
    TestHooks hooks;
    CommandBridge bridge([](auto, auto, auto) { return false; },
                         [&](std::function<void()> fn) {
                           std::lock_guard lock(mu);
                           to_main.push_back(std::move(fn));
                           cv.notify_all();
                         },
                         hooks);
    FakeWebView view("app://localhost/index.html");
    bridge.attach(view, "main");
    std::vector<std::thread> threads;
    std::optional<Resolver> kept;  // a deferred call's resolver, kept by the call's worker
    // Settles on this thread, then keeps the resolver until the page has its answer.
    auto settle_here = [&](Resolver resolver) {
      resolver.settle(Reply::ok(7));
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return page_answered; });
    };
    bridge.set_command_handler([&](CommandRequest& r) {
      threads.emplace_back([&, resolver = std::move(r.resolver)]() mutable {
        if (ending != Ending::Deferred) return settle_here(std::move(resolver));
        kept.emplace(std::move(resolver));  // the worker ends; another thread settles later
      });
      return true;
    });
    auto seen = std::make_shared<ReplyThreads>();
    view.post_with(R"({"command":"x"})", std::make_shared<ThreadRecordingReply>(seen));
    if (ending == Ending::Deferred) {
      threads.back().join();
      threads.emplace_back(
          [&, resolver = std::move(*kept)]() mutable { settle_here(std::move(resolver)); });
    }
    if (ending == Ending::AfterReload) view.load("app://localhost/index.html");
    std::vector<std::function<void()>> batch;
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !to_main.empty(); }));
      batch.swap(to_main);
    }
    for (auto& fn : batch) fn();
    batch.clear();
    {
      std::lock_guard lock(mu);
      page_answered = true;
      cv.notify_all();
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->answer, R"({"ok":true,"value":7})");
    EXPECT_EQ(seen->answered_on, main_thread);
    EXPECT_EQ(seen->released_on, main_thread) << "the reply was let go of on a worker";
  }
}

std::string nested(std::size_t depth, char open, char close, const std::string& inner = "1") {
  std::string s;
  s.reserve(depth * 2 + inner.size());
  s.append(depth, open);
  s += inner;
  s.append(depth, close);
  return s;
}

// Hostile and random payloads through the message handler of the fake view, the bridge and the
// application's real dispatcher: each gets exactly one reply, a well-formed one, and nothing
// crashes.
TEST(BridgePayloads, HostileAndRandomMessagesGetOneClearReplyEach) {
  testing::RecordingAppHandle app;
  Dispatcher dispatcher(
      app, [] { return static_cast<AppState*>(nullptr); }, 2);
  TestHooks hooks;
  CommandBridge bridge([](auto, auto, auto) { return false; },
                       [](std::function<void()> fn) { fn(); }, hooks);
  bridge.set_command_handler([&](CommandRequest& r) { return dispatcher.invoke_handler(r); });
  FakeWebView view("app://localhost/index.html");
  bridge.attach(view, "main");

  const std::string too_deep = "malformed bridge message: nested deeper than 256 levels";
  const std::string deep_array = nested(65000, '[', ']');
  std::string deep_object;
  for (int i = 0; i < 65000; ++i) deep_object += R"({"a":)";
  deep_object += "1" + std::string(65000, '}');
  const std::string huge(10u << 20, 'x');
  const struct {
    std::string message;
    std::optional<std::string> error;  // the refusal text, when the reply must be one
  } cases[] = {
      {deep_array, too_deep},
      {deep_object, too_deep},
      {R"({"command":"app_info","args":)" + deep_array + "}", too_deep},
      {R"({"command":"browser_open","args":{"url":)" + nested(300, '[', ']') + "}}", too_deep},
      {nested(255, '[', ']'), "malformed bridge message"},
      {R"({"command":"browser_open","args":{"url":")" + huge + R"("}})", std::nullopt},
      {R"({"command":"settings_get","args":{"key":")" + huge + R"("}})", std::nullopt},
      {R"({"command":"browser_open","args":{"url":1e999999}})", "malformed bridge message"},
      {R"({"command":"browser_open","args":{"url":123456789012345678901234567890}})", std::nullopt},
      {R"({"command":"plugin:x|y","args":{}})", R"(x.y not allowed on window "main")"},
      {"\"\xff\xfe\"", "malformed bridge message"},
  };
  for (const auto& c : cases) {
    auto r = view.post(c.message);
    ASSERT_TRUE(r->wait()) << c.message.substr(0, 80);
    EXPECT_EQ(r->count(), 1);
    Json j = reply_json(r);
    ASSERT_TRUE(j.is_object() && j.contains("ok")) << c.message.substr(0, 80);
    if (c.error) {
      EXPECT_EQ(j["ok"], false);
      EXPECT_EQ(j["error"], *c.error) << c.message.substr(0, 80);
    } else {
      EXPECT_EQ(j["ok"], false);  // every one of these is refused or fails, clearly
      EXPECT_LT(j.dump().size(), 4096u) << "a reply should not echo a huge value";
    }
  }

  // Random bytes and random mutations of valid messages.
  std::mt19937 rng(12345);
  const std::string alphabet = "{}[]\":,0123456789.eE+-truefalsnl \\u\x01\xc3\xa9\xff";
  const std::vector<std::string> seeds = {
      R"({"command":"app_info","args":{}})", R"({"command":"browser_open","args":{"url":"x"}})",
      R"({"command":"plugin:event|emit","args":{"event":"a","payload":[1,{"b":null}]}})",
      R"({"command":"entity_put","args":{"kind":"note","record":{"id":"1"}}})"};
  for (int i = 0; i < 3000; ++i) {
    std::string m = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !m.empty(); ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 3) {
        case 0:
          m[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          m.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          m.erase(at, 1);
          break;
      }
    }
    if (i % 100 == 0) m.insert(m.size() / 2, nested(1000 + rng() % 60000, '[', ']'));
    auto r = view.post(m);
    ASSERT_TRUE(r->wait()) << m;
    ASSERT_EQ(r->count(), 1) << m;
    Json j = reply_json(r);
    ASSERT_TRUE(j.is_object() && j["ok"].is_boolean()) << m;
  }
  dispatcher.drain();
}

}  // namespace
}  // namespace bml
