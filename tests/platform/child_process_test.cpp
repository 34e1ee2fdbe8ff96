#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
  const auto dir =
      std::filesystem::temp_directory_path() / ("bml-child-" + std::to_string(::getpid()));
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

// What a fork_exec child printed on its standard output, and its raw wait status.
std::pair<std::string, int> run_forked(ForkSpec spec) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  spec.stdout_fd = out[1];
  auto pid = fork_exec(spec);
  ::close(out[1]);
  std::string text;
  if (pid.ok()) {
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  EXPECT_TRUE(pid.ok()) << pid.error().message();
  if (!pid.ok()) return {text, -1};
  wait_ended_unreaped(*pid);
  auto ended = has_ended(*pid);
  EXPECT_TRUE(ended.ok() && *ended) << "an ended child stays unreaped until reap()";
  kill_group(*pid);
  return {text, reap(*pid)};
}

TEST(ForkExec, TheChildRunsUnderItsLimitsWithOnlyItsEnvironmentInASessionOfItsOwn) {
  ForkSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c",
               "ulimit -n; ulimit -f; ulimit -t; echo \"$ONLY:${HOME-unset}\"; "
               "test \"$(ps -o sid= -p $$)\" -eq $$ && echo leader"};
  spec.env = {"ONLY=this", "PATH=/usr/bin:/bin"};
  spec.cwd = "/";
  spec.limits = ForkSpec::Limits{7, rlim_t{1} << 30, rlim_t{16} << 20, 64};
  const auto [text, status] = run_forked(spec);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // ulimit -f counts 512-byte blocks.
  EXPECT_EQ(text, "64\n32768\n7\nthis:unset\nleader\n");
}

TEST(ForkExec, AProgramThatCannotBeExecutedIsALaunchErrorAndNoChild) {
  ForkSpec spec;
  spec.program = "/no/such/program-bml";
  spec.argv = {"program-bml"};
  auto pid = fork_exec(spec);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().kind(), ErrorKind::Launch);
  EXPECT_EQ(pid.error().inner(), std::strerror(ENOENT));
}

TEST(FindOnPath, TakesTheFirstAcceptedProgramAndNamesTheFirstPassedOver) {
  std::string passed_over;
  const auto none = [](const std::filesystem::path&) { return false; };
  EXPECT_FALSE(find_on_path("sh", "/no/such/dir:/bin", none, &passed_over).has_value());
  EXPECT_EQ(passed_over, "/bin/sh");
  passed_over.clear();
  const auto any = [](const std::filesystem::path&) { return true; };
  auto found = find_on_path("sh", "/no/such/dir::/bin", any, &passed_over);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::filesystem::canonical("/bin/sh").string());
  EXPECT_TRUE(passed_over.empty());
  EXPECT_FALSE(find_on_path("no-such-program-bml", "/bin:/usr/bin", any, &passed_over));
}

}  // namespace
}  // namespace bml::platform
