#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "store/store_fixture.h"

namespace bml {
namespace {

// Without a display server every screen command fails with a clear error and no watcher is
// left behind; the ones that only read the watcher slot answer null.
class ScreenCommandsWithoutDisplay : public testing::StoreFixture {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
    ::unsetenv("DISPLAY");
    StoreFixture::SetUp();
  }
  void TearDown() override {
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
  }
  std::optional<std::string> saved_;
};

TEST_F(ScreenCommandsWithoutDisplay, ReportTheMissingDisplay) {
  const std::string why = "io error: enumerate monitors: cannot open display (DISPLAY not set)";
  EXPECT_EQ(failure("screen_monitors", Json::object())["message"], why);
  EXPECT_EQ(failure("scan_screen", {{"monitor", nullptr}})["message"], why);
  Json start = failure("screen_watch_start", {{"runId", "r"}, {"monitor", 0}});
  EXPECT_EQ(start["code"], "IO");
  EXPECT_EQ(start["message"], why);
  EXPECT_EQ(ok("screen_watch_snapshot", {{"includePrevious", true}}), nullptr);
  EXPECT_EQ(ok("screen_watch_stop"), nullptr);
  EXPECT_EQ(ok("screen_watch_stop"), nullptr);
}

TEST_F(ScreenCommandsWithoutDisplay, RefuseANegativeMonitorIndex) {
  Reply r = testing::call_command(*dispatcher, "scan_screen", {{"monitor", -1}});
  EXPECT_EQ(r.kind, Reply::Kind::Refused);
  EXPECT_NE(r.text.find("invalid args `monitor` for command `scan_screen`"), std::string::npos)
      << r.text;
}

}  // namespace
}  // namespace bml
