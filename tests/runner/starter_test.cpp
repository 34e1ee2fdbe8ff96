// The spare's starter on its own, outside any sandbox: what it does with its call however the
// call arrives.
#include "runner/starter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/pipe.h"
#include "runner/sandbox_internal.h"

namespace bml::runner {
namespace {

namespace fs = std::filesystem;

// Waits, at most a hang guard, until the reader of the pipe has taken everything in it.
bool drained(int write_end) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < guard) {
    int left = 0;
    if (::ioctl(write_end, FIONREAD, &left) != 0 || left == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(Starter, ReadsItsProgramToTheEndWhateverItsFirstReadHeld) {
  const fs::path dir = fs::temp_directory_path() / ("bml-starter-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto program = platform::make_pipe();
  auto ready = platform::make_pipe();
  auto out = platform::make_pipe();
  ASSERT_TRUE(program.ok() && ready.ok() && out.ok());
  platform::ForkSpec spec;
  spec.program = "/usr/bin/python3";
  spec.argv = {"python3"};
  for (auto& a : starter_args(spec.program, 3, 4)) spec.argv.push_back(a);
  spec.env = {"PATH=/usr/bin:/bin"};
  const std::string cwd = dir.string();
  spec.cwd = cwd.c_str();
  spec.pass_fds = {program->read.get(), ready->write.get()};
  spec.stdout_fd = out->write.get();
  auto pid = platform::fork_exec(spec);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  program->read.reset();
  ready->write.reset();
  out->write.reset();

  char byte = 0;
  ASSERT_EQ(::read(ready->read.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'r');
  // The header on its own first, taken by the starter before the program follows.
  ASSERT_EQ(::write(program->write.get(), "5\n", 2), 2);
  ASSERT_TRUE(drained(program->write.get()));
  const std::string code = "import resource\nprint(resource.getrlimit(resource.RLIMIT_CPU))\n";
  // A starter that stopped reading after the header has closed its end by now.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  EXPECT_EQ(write_all(program->write.get(), code, guard), 0);
  program->write.reset();

  std::string printed;
  char buf[256];
  for (ssize_t n; (n = ::read(out->read.get(), buf, sizeof buf)) > 0;) {
    printed.append(buf, static_cast<std::size_t>(n));
  }
  platform::wait_ended_unreaped(*pid);
  platform::kill_group(*pid);
  const int status = platform::reap(*pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(printed, "(5, 6)\n");
  EXPECT_EQ(::read(ready->read.get(), &byte, 1), 0) << "no failure reported, nothing left open";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bml::runner
