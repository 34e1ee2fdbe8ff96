#include "shell/signal_connection.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/gobject_ptr.h"

namespace bml {
namespace {

struct Counter {
  int calls = 0;
  static void on_activate(GSimpleAction*, GVariant*, gpointer self) {
    ++static_cast<Counter*>(self)->calls;
  }
};

TEST(SignalConnection, AHandlerLastsAsLongAsItsHolder) {
  auto action = platform::adopt_ref(g_simple_action_new("x", nullptr));
  Counter counter;
  {
    SignalConnection c =
        connect_signal(action.get(), "activate", G_CALLBACK(Counter::on_activate), &counter);
    g_action_activate(G_ACTION(action.get()), nullptr);
    SignalConnection moved = std::move(c);
    EXPECT_FALSE(c.connected());
    EXPECT_TRUE(moved.connected());
    g_action_activate(G_ACTION(action.get()), nullptr);
  }
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(counter.calls, 2);
}

TEST(SignalConnection, OwnedDataGoesWithTheHandlerAndAnObjectMayGoFirst) {
  static int deleted = 0;
  struct Data {
    ~Data() { ++deleted; }
  };
  auto object = platform::adopt_ref(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
  {
    SignalConnection c = connect_owned(
        object.get(), "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {}), new Data);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);  // disconnected by the holder: the data went with it
  SignalConnection outlives = connect_owned(
      object.get(), "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {}), new Data);
  object.reset();  // the object goes first: its handlers and their data go with it
  EXPECT_EQ(deleted, 2);
  outlives.disconnect();  // and the holder finds nothing left to disconnect
  EXPECT_FALSE(outlives.connected());
}

}  // namespace
}  // namespace bml
