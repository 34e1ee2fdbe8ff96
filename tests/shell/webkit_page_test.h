// What the tests over a real WebKit page share: they need $DISPLAY (ctest runs them under an
// Xvfb of their own and sets BML_REQUIRE_DISPLAY, so a missing display fails there; in a plain
// run without one they are skipped), GTK, and a main loop run until what they wait for holds.
#pragma once

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace bml::testing {

class WebKitPageTest : public ::testing::Test {
 protected:
  // A fixture's own SetUp calls this first and returns when IsSkipped() or HasFatalFailure().
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      if (std::getenv("BML_REQUIRE_DISPLAY") != nullptr) FAIL() << "no X display";
      GTEST_SKIP() << "needs an X display (ctest runs these under Xvfb)";
    }
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  // Runs the main loop until `done` holds; false after the hang guard.
  static bool spin_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);  // nothing was ready
    }
    return true;
  }
};

}  // namespace bml::testing
