/*
 * Checks when pages other than the leading one may start loading, using fake web views that log
 * their loads. The leading view loads at once. The others queue until it reports a first frame
 * from our origin or, failing that, until a delay after its finished load runs out on the GLib
 * main loop.
 */
#include "shell/startup_loads.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_web_view.h"
#include "shell/test_hooks.h"

namespace bml {
namespace {

using testing::FakeWebView;

TEST(StartupLoads, OtherPagesWaitForTheFirstPagesFirstFrameOnOurOrigin) {
  TestHooks hooks;
  StartupLoads loads(hooks);
  FakeWebView first, second, third;
  loads.lead(first, "app://localhost/index.html");
  EXPECT_EQ(first.loads, (std::vector<std::string>{"app://localhost/index.html"}));
  EXPECT_EQ(first.start_scripts.size(), 1u);
  loads.add(second, "app://localhost/floating.html");
  EXPECT_TRUE(second.loads.empty());

  first.set_uri("https://example.org/");  // a first frame reported from elsewhere counts not
  ASSERT_TRUE(first.post_to("bmlFirstFrame", "123"));
  EXPECT_TRUE(second.loads.empty());

  first.set_uri("app://localhost/index.html");
  ASSERT_TRUE(first.post_to("bmlFirstFrame", "124"));
  EXPECT_EQ(second.loads, (std::vector<std::string>{"app://localhost/floating.html"}));
  // After the release a newly added view loads at once instead of queueing.
  loads.add(third, "app://localhost/third.html");
  EXPECT_EQ(third.loads.size(), 1u);
  ASSERT_TRUE(first.post_to("bmlFirstFrame", "125"));
  EXPECT_EQ(second.loads.size(), 1u);  // released once
}

TEST(StartupLoads, WithoutAFirstFrameTheyLoadShortlyAfterTheFirstPageFinished) {
  TestHooks hooks;
  StartupLoads loads(hooks);
  FakeWebView first, second;
  loads.lead(first, "app://localhost/index.html");
  loads.add(second, "app://localhost/floating.html");
  first.finish_load();
  const auto start = std::chrono::steady_clock::now();
  while (second.loads.empty() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    // Blocks until a source is ready, so the 30 s bound is tested only between iterations.
    g_main_context_iteration(nullptr, TRUE);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.loads.size(), 1u);
  // The slack allows for start being taken after finish_load, when the delay may already be
  // running.
  EXPECT_GE(waited, std::chrono::milliseconds(StartupLoads::kFallbackMs - 50));
}

}  // namespace
}  // namespace bml
