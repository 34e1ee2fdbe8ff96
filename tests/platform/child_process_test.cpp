#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace bml::platform {
namespace {

TEST(ChildProcess, KillReachesTheWholeGroupAndTheChildIsReaped) {
  // The shell starts a grandchild; killing the group must end both.
  auto child = ChildProcess::spawn({{"sh", "-c", "sleep 30 & wait"}, std::nullopt});
  ASSERT_TRUE(child.ok()) << child.error().message();
  auto& c = **child;
  EXPECT_TRUE(c.running());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the shell start sleep
  const pid_t pgid = c.pid();
  c.kill();
  const int status = c.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(c.running());
  // Killed members may linger as zombies until init reaps them; only live ones count.
  auto live_members = [pgid] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      long ppid = 0, pgrp = 0;
      rest >> state >> ppid >> pgrp;
      n += pgrp == pgid && state != 'Z' && state != 'X';
    }
    return n;
  };
  for (int i = 0; i < 3000 && live_members() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(live_members(), 0) << "a process of the group survived";
}

TEST(ChildProcess, OutputGoesToTheFileAndArgumentsAreNeverShellParsed) {
  const auto dir = std::filesystem::temp_directory_path() / ("bml-child-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "server.log";
  auto child = ChildProcess::spawn({{"printf", "%s|%s", "a; rm -rf /", "$(id)"}, log});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(WEXITSTATUS((*child)->wait()), 0);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a; rm -rf /|$(id)");
  std::filesystem::remove_all(dir);
}

TEST(ChildProcess, AMissingProgramIsAnErrorNotAChild) {
  auto child = ChildProcess::spawn({{"/no/such/program-bml"}, std::nullopt});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().code(), "IO");
  EXPECT_FALSE(ChildProcess::spawn({{}, std::nullopt}).ok());
}

}  // namespace
}  // namespace bml::platform
