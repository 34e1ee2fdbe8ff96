#include "shell/event_hub.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "fakes/fake_web_view.h"
#include "shell/command_bridge.h"
#include "util/utf8.h"

namespace bml {
namespace {

using testing::FakeWebView;

TEST(EventBatch, AWindowGetsBroadcastsAndItsOwnEventsInOrder) {
  const std::deque<MainQueue::Event> events = {{"", "a", "1"},
                                               {"main", "b", R"({"x":"<\/script>"})"},
                                               {"assistant", "c", "null"},
                                               {"", "d:e/f_g-h", "[2]"}};
  EXPECT_EQ(event_batch_for("main", events),
            R"([["a",1],["b",{"x":"<\/script>"}],["d:e/f_g-h",[2]]])");
  EXPECT_EQ(event_batch_for("assistant", events), R"([["a",1],["c",null],["d:e/f_g-h",[2]]])");
  EXPECT_EQ(event_batch_for("other", {{"main", "b", "1"}}), std::nullopt);
  EXPECT_EQ(event_batch_for("main", {}), std::nullopt);
}

// Events and replies handed over from the main thread reach the pages in that order, each burst
// of events in one delivery per window.
TEST(EventHub, EventsAndRepliesKeepTheirOrderInOneHopPerBurst) {
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  FakeWebView main("app://localhost/index.html"), overlay("app://localhost/floating.html");
  std::vector<std::string> seen;
  EventHub hub([&](const auto& fn) {
    fn("main", main);
    fn("assistant", overlay);
  });
  hub.in_order([&] { seen.push_back("reply 0"); });  // nothing queued: at once
  hub.emit("tick", Json{{"n", 1}});
  hub.emit_to("assistant", "only", nullptr);
  hub.in_order([&] { seen.push_back("reply 1 after " + std::to_string(main.delivered.size())); });
  hub.emit("tick", Json{{"n", 2}});
  hub.drain();
  g_main_context_release(g_main_context_default());

  EXPECT_EQ(seen, (std::vector<std::string>{"reply 0", "reply 1 after 1"}));
  EXPECT_EQ(main.delivered,
            (std::vector<std::string>{R"([["tick",{"n":1}]])", R"([["tick",{"n":2}]])"}));
  EXPECT_EQ(overlay.delivered, (std::vector<std::string>{R"([["tick",{"n":1}],["only",null]])",
                                                         R"([["tick",{"n":2}]])"}));
}

// Text from outside the process (paths, device and monitor names, server replies, process
// output, stored rows) need not be UTF-8. Whatever a producer puts in an event or a reply
// reaches the page as valid JSON text with U+FFFD in place of the bad bytes; nothing throws.
TEST(EventHub, TextThatIsNotUtf8ReachesThePageReplacedInEventsAndReplies) {
  const struct {
    const char* source;
    Json payload;
  } cases[] = {
      {"a download's path", Json{{"label", "model"}, {"path", "/home/u\xff/stt/ggml-a.bin"}}},
      {"input device names", Json::array({"Mic \xfe", "USB\xc3"})},
      {"a server reply", Json{{"status", 502}, {"body", "<html>\xff\xfe</html>"}}},
      {"process output",
       Json{{"stdout", "a\xff"}, {"stderr", "\xc0\xaf"}, {"exitCode", 1}, {"timedOut", false}}},
      {"a monitor name", Json::array({Json{{"index", 0}, {"name", "DP-\xed\xa0\x80"}}})},
      {"an error naming a path", Json(AppError::io("cannot create /x\xff.part: denied").message())},
      {"a stored settings key", Json{{"ui.\xff", "v\xff"}}},
  };
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  FakeWebView main("app://localhost/index.html");
  EventHub hub([&](const auto& fn) { fn("main", main); });
  for (const auto& c : cases) {
    main.delivered.clear();
    EXPECT_NO_THROW(hub.emit("e", c.payload)) << c.source;
    hub.drain();
    ASSERT_EQ(main.delivered.size(), 1u) << c.source;
    const std::string reply = encode_reply(Reply::ok(c.payload));
    for (const std::string& text : {main.delivered[0], reply}) {
      EXPECT_TRUE(is_valid_utf8(text)) << c.source;
      EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << c.source;
      EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << c.source;
    }
  }
  // A failed command's record, whose message carries a path.
  const std::string failed =
      encode_reply(Reply::failed(AppError::io("cannot replace /m\xff/ggml-a.bin: denied")));
  EXPECT_EQ(failed,
            "{\"ok\":false,\"error\":{\"code\":\"IO\",\"message\":\"io error: cannot replace "
            "/m\xEF\xBF\xBD/ggml-a.bin: denied\"}}");
  g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace bml
