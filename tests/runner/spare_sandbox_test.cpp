// The runner's spare sandbox: the next call runs in it, one that broke or cannot take a
// program gives way, and nothing of it stays behind after shutdown, an exit or a kill.
#include "runner/python_runner.h"
#include "runner/sandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pidfd.h"
#include "runner/host_processes.h"
#include "runner/run_test_support.h"

namespace bml::runner {
namespace {

namespace fs = std::filesystem;

using testing::kSystemPython;

// The runner's spare sandbox. The host's temporary folder is one of the test's own, so that
// anything a sandbox left there would show.
class SpareSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    tmp_ = fs::temp_directory_path() / ("bml-spare-" + std::to_string(::getpid()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(tmp_);
  }
  std::vector<fs::path> host_files() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp_)) found.push_back(e.path());
    return found;
  }
  // The run directory the one sandbox of this process was given (bubblewrap's "--tmpfs DIR"),
  // and its bubblewrap; empty when there is not exactly one.
  static std::pair<std::string, pid_t> waiting_sandbox() {
    auto children = testing::bubblewraps_of_this_process();
    if (children.size() != 1) return {};
    std::istringstream args(testing::slurp("/proc/" + std::to_string(children[0]) + "/cmdline"));
    for (std::string arg; std::getline(args, arg, '\0');) {
      if (arg == "--tmpfs" && std::getline(args, arg, '\0') && arg.rfind("/tmp/", 0) == 0) {
        return {arg, children[0]};
      }
    }
    return {};
  }
  // Runs a first call, whose end starts the spare, and waits for the spare; its run directory.
  std::string spare_after_a_call(PythonRunner& runner) {
    auto first = runner.run({"print('first')", std::nullopt, std::nullopt});
    EXPECT_TRUE(first.ok() && first->stdout_text == "first\n");
    EXPECT_TRUE(runner.await_spare(std::chrono::seconds(30)));
    const std::string dir = waiting_sandbox().first;
    EXPECT_EQ(dir.rfind("/tmp/bml-run-", 0), 0u) << "one spare, its bubblewrap a child of ours";
    EXPECT_TRUE(host_files().empty()) << "nothing of it on the host";
    return dir;
  }
  // Waits until `pid` has ended (reaped or not); whether it did within the guard.
  static bool await_end(pid_t pid) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < guard) {
      const char state = testing::process_state(pid);
      if (state == 'Z' || state == '\0') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  fs::path tmp_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(SpareSandbox, TheNextCallRunsInItWithItsOwnLimits) {
  PythonRunner runner(kSystemPython);
  const std::string spare = spare_after_a_call(runner);
  // The spare waits with the largest CPU limit; the call's own is what the program sees.
  auto r =
      runner.run({"import os, resource\nprint(os.getcwd())\n"
                  "print(resource.getrlimit(resource.RLIMIT_CPU)[0])\n"
                  "print(resource.getrlimit(resource.RLIMIT_NPROC)[0])\nprint(input())",
                  "typed", 2000});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->stdout_text, spare + "\n3\n" + std::to_string(kSandboxTaskRlimit) + "\ntyped\n")
      << r->stderr_text;
  EXPECT_EQ(r->exit_code, 0);
  // Each call leaves the next one a new spare, with a run directory of its own.
  ASSERT_TRUE(runner.await_spare(std::chrono::seconds(30)));
  const std::string next = waiting_sandbox().first;
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, spare);
  auto exited = runner.run({"import sys; sys.exit(5)", std::nullopt, std::nullopt});
  ASSERT_TRUE(exited.ok());
  EXPECT_EQ(exited->exit_code, 5);
  EXPECT_TRUE(host_files().empty());
}

TEST_F(SpareSandbox, OneThatBrokeGivesWayToASandboxOfTheCallsOwn) {
  struct Case {
    const char* what;
    std::function<void(pid_t bwrap)> breaks;
  } cases[] = {
      {"its processes were killed",
       [this](pid_t bwrap) {
         // Killed before the call, not while it takes the spare.
         ::kill(-bwrap, SIGKILL);
         EXPECT_TRUE(await_end(bwrap));
       }},
      {"its processes were stopped",
       [](pid_t bwrap) {
         // bubblewrap and the sandbox's init share a process group.
         ::kill(-bwrap, SIGSTOP);
         const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         while (testing::process_state(bwrap) != 'T' && std::chrono::steady_clock::now() < guard) {
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
       }},
      {"the interpreter waiting in it was stopped",
       [](pid_t bwrap) {
         // Only the spare's interpreter, inside: bubblewrap and the init go on.
         const auto init = testing::children_of(bwrap);
         ASSERT_EQ(init.size(), 1u);
         const auto waiting = testing::children_of(init[0]);
         ASSERT_EQ(waiting.size(), 1u);
         ::kill(waiting[0], SIGSTOP);
         const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         while (testing::process_state(waiting[0]) != 'T' &&
                std::chrono::steady_clock::now() < guard) {
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
       }},
  };
  for (const auto& c : cases) {
    PythonRunner runner(kSystemPython);
    spare_after_a_call(runner);
    const pid_t bwrap = waiting_sandbox().second;
    ASSERT_GT(bwrap, 0) << c.what;
    c.breaks(bwrap);
    auto r = runner.run({"print(7)", std::nullopt, std::nullopt});
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->stdout_text, "7\n") << c.what << ": " << r->stderr_text;
    EXPECT_EQ(r->exit_code, 0) << c.what;
    EXPECT_FALSE(r->timed_out) << c.what;
    runner.shut_down();
    EXPECT_TRUE(testing::children_of_this_process().empty()) << c.what;
    EXPECT_TRUE(host_files().empty()) << c.what;
  }
}

// What the spare's interpreter could not take is not the program's result: the call goes on
// as a sandbox of its own would, here one that cannot take a program beyond the file-size limit.
TEST_F(SpareSandbox, AProgramItCannotTakeIsNotReportedAsTheProgramsEnd) {
  PythonRunner runner(kSystemPython);
  spare_after_a_call(runner);
  const PythonRunRequest huge{"# " + std::string(kSandboxFileSize, 'x') + "\nprint(1)\n",
                              std::nullopt, std::nullopt};
  auto spared = runner.run(huge);
  auto cold = run_python(huge, kSystemPython);
  ASSERT_FALSE(cold.ok());
  ASSERT_FALSE(spared.ok()) << "exit " << spared->exit_code.value_or(-1) << spared->stderr_text;
  // Each names its own run directory; the reason is the same.
  for (const auto* r : {&spared, &cold}) {
    EXPECT_NE(r->error().message().find("main.py: File too large"), std::string::npos)
        << r->error().message();
  }
  runner.shut_down();
  EXPECT_TRUE(testing::children_of_this_process().empty());
}

// Where the kernel keeps no lists of a process's children no spare's starter can be found: the
// runner stops starting spares after the first, and every call starts its own sandbox.
TEST_F(SpareSandbox, NoneIsStartedAgainWhereTheKernelListsNoChildren) {
  // bubblewrap behind a script that counts its starts, and a /proc without the lists. Open to
  // everyone: an application running as root starts the sandbox as nobody.
  const fs::path dir = tmp_ / "counting";
  fs::create_directories(dir / "proc");
  fs::permissions(dir, fs::perms::all);
  const fs::path starts = dir / "starts";
  const fs::path counting = dir / "bwrap";
  std::ofstream(counting) << "#!/bin/sh\necho started >> " << starts.string()
                          << "\nexec /usr/bin/bwrap \"$@\"\n";
  fs::permissions(counting, fs::perms::all);
  const fs::path no_lists = dir / "proc";
  RunnerOptions options = kSystemPython;
  options.test_sandbox_program = counting.string();
  options.test_proc_dir = no_lists.string();
  PythonRunner runner(options);
  constexpr int kCalls = 3;
  for (int i = 0; i < kCalls; ++i) {
    auto r = runner.run({"print(" + std::to_string(i) + ")", std::nullopt, std::nullopt});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->stdout_text, std::to_string(i) + "\n");
    EXPECT_FALSE(runner.await_spare(std::chrono::seconds(30))) << "no spare can be used";
  }
  runner.shut_down();
  std::ifstream log(starts);
  int started = 0;
  for (std::string line; std::getline(log, line);) ++started;
  EXPECT_EQ(started, kCalls + 1) << "each call's own sandbox, and the one spare that showed it";
  fs::remove_all(dir);
}

TEST_F(SpareSandbox, AnIdleOneThatDiedIsReapedAtOnce) {
  PythonRunner runner(kSystemPython);
  spare_after_a_call(runner);
  const pid_t bwrap = waiting_sandbox().second;
  ASSERT_GT(bwrap, 0);
  ::kill(-bwrap, SIGKILL);
  // No call comes: the runner notices the end by itself.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!testing::children_of_this_process().empty() && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(testing::children_of_this_process().empty()) << "reaped, not left a zombie";
  EXPECT_FALSE(runner.await_spare(std::chrono::seconds(1)));
  auto r = runner.run({"print(8)", std::nullopt, std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->stdout_text, "8\n");
}

TEST_F(SpareSandbox, ShuttingDownEndsItAndLeavesNothingBehind) {
  PythonRunner runner(kSystemPython);
  spare_after_a_call(runner);
  ASSERT_EQ(testing::bubblewraps_of_this_process().size(), 1u) << "bubblewrap of the spare";
  ASSERT_EQ(testing::children_of_this_process().size(), 2u) << "and its socket maker";
  runner.shut_down();
  EXPECT_TRUE(testing::children_of_this_process().empty()) << "ended and reaped";
  EXPECT_TRUE(host_files().empty());
  // Calls still run, each in a sandbox of its own, and no spare follows them.
  auto r = runner.run({"print(2)", std::nullopt, std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->stdout_text, "2\n");
  EXPECT_FALSE(runner.await_spare(std::chrono::seconds(1)));
  EXPECT_TRUE(host_files().empty());
  EXPECT_TRUE(testing::children_of_this_process().empty());
}

// An application killed while a call runs and a spare waits: nothing of either stays behind,
// neither a process nor a file in the host's temporary folder.
TEST_F(SpareSandbox, AKilledApplicationLeavesNothingBehind) {
  const std::string marker = "1000." + std::to_string(::getpid()) + "9";
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    PythonRunner runner(kSystemPython);
    const PythonRunRequest sleeps{"import subprocess\nsubprocess.run(['sleep', '" + marker + "'])",
                                  std::nullopt, kMaxTimeoutMs};
    if (!runner.run({"print(1)", std::nullopt, std::nullopt}).ok() ||
        !runner.await_spare(std::chrono::seconds(30))) {
      ::_exit(3);
    }
    // One call in the spare, one beside it in a sandbox of its own.
    std::thread beside([&] { (void)runner.run(sleeps); });
    (void)runner.run(sleeps);
    beside.join();
    ::_exit(0);
  }
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::processes_with(marker) < 2 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(testing::processes_with(marker), 2) << "both calls are running";
  // The sandboxes' socket makers, which no kill reaches: each ends once its sandbox has.
  std::vector<platform::UniqueFd> makers;
  for (pid_t maker : testing::socket_makers_of(app)) makers.push_back(platform::pidfd_open(maker));
  EXPECT_GE(makers.size(), 2u) << "one beside each sandbox";
  ::kill(app, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  while (testing::processes_with(marker) > 0 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::processes_with(marker), 0);
  for (const platform::UniqueFd& maker : makers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        guard - std::chrono::steady_clock::now());
    pollfd ended{maker.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))), 1)
        << "a socket maker outlived its sandbox";
  }
  EXPECT_TRUE(host_files().empty()) << host_files().front();
}

// The orderly exit of an application whose call's sandbox is still starting, its bubblewrap
// gone between making the init and letting it go (here by SIGPIPE on a report nobody reads,
// as when it is killed at that moment): the init, which waits for bubblewrap's word for good,
// ends with the application. Orphans come to this process, so none can hide under init.
TEST_F(SpareSandbox, AnExitWhileASandboxStartsLeavesNoInitBehind) {
  const fs::path left = tmp_ / "init-left";
  const fs::path stand_in = tmp_ / "bwrap";
  {
    std::ofstream script(stand_in);
    script << "#!/usr/bin/python3\n"
              "import os, subprocess, sys, time\n"
              "args = sys.argv[1:]\n"
              "r, w = os.pipe()\n"
              "os.close(r)\n"
              "os.set_inheritable(w, True)\n"
              "args[args.index('--info-fd') + 1] = str(w)\n"
              "subprocess.run(['/usr/bin/bwrap'] + args, close_fds=False)\n"
              "open('"
           << left.string()
           << "', 'w').close()\n"
              "time.sleep(1000)  # the application still waits for the report of its init\n";
  }
  fs::permissions(stand_in, fs::perms::all);
  fs::permissions(tmp_, fs::perms::all);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    RunnerOptions options = kSystemPython;
    options.test_sandbox_program = stand_in.string();
    std::thread([options] {
      (void)run_python({"print(1)", std::nullopt, 5000}, options);
    }).detach();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(left) && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!fs::exists(left)) ::_exit(3);
    // The application's end: its sandboxes, then its children asked to end and reaped.
    end_sandboxes_for_exit();
    for (pid_t child : testing::children_of_this_process()) ::kill(child, SIGTERM);
    for (pid_t child : testing::children_of_this_process()) ::waitpid(child, nullptr, 0);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // What the application left comes here; its killed processes are reaped.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<pid_t> stayed = testing::children_of_this_process();
  while (!stayed.empty() && std::chrono::steady_clock::now() < guard) {
    for (pid_t child : stayed) {
      if (testing::process_state(child) == 'Z') ::waitpid(child, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stayed = testing::children_of_this_process();
  }
  EXPECT_TRUE(stayed.empty()) << "left behind: "
                              << testing::slurp("/proc/" + std::to_string(stayed.front()) +
                                                "/cmdline");
  for (pid_t child : stayed) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The orderly exit ends the socket makers with their sandboxes. Left to end by itself, a maker
// would wait until nothing could call it any more, that is until the application reaped its
// bubblewrap: here the application stops at once after the exit's call.
TEST_F(SpareSandbox, TheExitEndsTheSocketMakersWithTheirSandboxes) {
  const std::string marker = "1000." + std::to_string(::getpid()) + "7";
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    std::thread([marker] {
      (void)run_python({"import subprocess\nsubprocess.run(['sleep', '" + marker + "'])",
                        std::nullopt, kMaxTimeoutMs},
                       kSystemPython);
    }).detach();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (testing::processes_with(marker) < 1 && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char byte = 1;
    // Told once the call runs; the exit once its makers are held.
    if (testing::processes_with(marker) < 1 || ::write(ready[1], &byte, 1) != 1 ||
        ::read(go[0], &byte, 1) != 1) {
      ::_exit(3);
    }
    end_sandboxes_for_exit();
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the call did not run";
  std::vector<platform::UniqueFd> makers;
  for (pid_t maker : testing::socket_makers_of(app)) makers.push_back(platform::pidfd_open(maker));
  EXPECT_EQ(makers.size(), 1u) << "the call's sandbox's";
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  ::close(ready[0]);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, WUNTRACED), app);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const platform::UniqueFd& maker : makers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        guard - std::chrono::steady_clock::now());
    pollfd ended{maker.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))), 1)
        << "a socket maker outlived the exit";
  }
  ::kill(app, SIGKILL);
  ASSERT_EQ(::waitpid(app, &status, 0), app);
}

// An application killed while one of its sandboxes lives on, as an init left behind when the
// application is killed in bubblewrap's gap does (here a bubblewrap started without
// --die-with-parent): that sandbox's socket maker ends with the application all the same.
TEST_F(SpareSandbox, ASocketMakerEndsWithItsApplicationWhereItsSandboxLivesOn) {
  const std::string marker = "1000." + std::to_string(::getpid()) + "5";
  const fs::path stand_in = tmp_ / "bwrap";
  std::ofstream(stand_in) << "#!/usr/bin/python3\n"
                             "import os, sys\n"
                             "args = [a for a in sys.argv[1:] if a != '--die-with-parent']\n"
                             "os.execv('/usr/bin/bwrap', ['bwrap'] + args)\n";
  fs::permissions(stand_in, fs::perms::all);
  fs::permissions(tmp_, fs::perms::all);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    RunnerOptions options = kSystemPython;
    options.test_sandbox_program = stand_in.string();
    (void)run_python({"import subprocess\nsubprocess.run(['sleep', '" + marker + "'])",
                      std::nullopt, kMaxTimeoutMs},
                     options);
    ::_exit(0);
  }
  auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing::processes_with(marker) < 1 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(testing::processes_with(marker), 1) << "the call is running";
  std::vector<platform::UniqueFd> makers;
  for (pid_t maker : testing::socket_makers_of(app)) makers.push_back(platform::pidfd_open(maker));
  const std::vector<pid_t> bubblewraps = testing::children_of(app);
  EXPECT_EQ(makers.size(), 1u);
  ::kill(app, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const platform::UniqueFd& maker : makers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        guard - std::chrono::steady_clock::now());
    pollfd ended{maker.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))), 1)
        << "a socket maker outlived its application";
  }
  EXPECT_EQ(testing::processes_with(marker), 1) << "its sandbox lives on";
  // The sandbox that lived on (bubblewrap's group holds its init), then what came here.
  for (pid_t child : bubblewraps) ::kill(-child, SIGKILL);
  while (testing::processes_with(marker) > 0 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t child : testing::children_of_this_process()) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Starting a sandbox copies none of the application's memory: each of its children (bubblewrap,
// the socket bounder, the socket maker) runs in that memory until its exec. A copy would leave
// every page of it to be taken back on its next write, one fault each.
TEST(SandboxStart, CopiesNoneOfTheApplicationsMemory) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  const std::size_t pages = kBytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* memory =
      ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  // Small pages, each a fault of its own.
  ::madvise(memory, kBytes, MADV_NOHUGEPAGE);
  std::memset(memory, 1, kBytes);
  auto r = run_python({"print(1)", std::nullopt, std::nullopt}, kSystemPython);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->stdout_text, "1\n");
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  std::memset(memory, 2, kBytes);
  ::getrusage(RUSAGE_THREAD, &after);
  EXPECT_LT(static_cast<std::size_t>(after.ru_minflt - before.ru_minflt), pages / 16)
      << "of " << pages << " pages";
  ::munmap(memory, kBytes);
}

}  // namespace
}  // namespace bml::runner
