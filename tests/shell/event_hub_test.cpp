#include "shell/event_hub.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "fakes/fake_web_view.h"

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

}  // namespace
}  // namespace bml
