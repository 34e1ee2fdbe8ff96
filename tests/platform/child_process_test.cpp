#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/pipe.h"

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
  auto out = make_pipe();
  EXPECT_TRUE(out.ok());
  if (!out.ok()) return {"", -1};
  spec.stdout_fd = out->write.get();
  auto pid = fork_exec(spec);
  out->write.reset();
  std::string text;
  if (pid.ok()) {
    char buf[256];
    ssize_t n;
    while ((n = ::read(out->read.get(), buf, sizeof buf)) > 0) {
      text.append(buf, static_cast<size_t>(n));
    }
  }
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

void count_signal(int) {}

// The application ignores SIGPIPE, handles signals of its own and blocks some in its threads;
// none of that reaches the program, which starts with every signal at its default.
TEST(ForkExec, TheChildStartsWithDefaultSignalsWhateverTheParentSet) {
  struct sigaction handler {
  }, ignore{}, old_usr1{}, old_pipe{};
  handler.sa_handler = count_signal;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  ForkSpec spec;
  spec.program = "/bin/cat";
  spec.argv = {"cat", "/proc/self/status"};
  const auto [text, status] = run_forked(spec);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::istringstream lines(text);
  std::string signals;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 ||
        line.rfind("SigCgt:", 0) == 0) {
      signals += line + "\n";
    }
  }
  EXPECT_EQ(signals,
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\n");
}

// A login's session keyring (with a key in it, as a ticket cache would leave) stays out of a
// child started in a session keyring of its own: it can neither find the key nor name the
// parent's keyring as its own. Without the new keyring it shares both.
TEST(ForkExec, ANewSessionKeyringKeepsTheParentsKeysOutOfReach) {
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) {
    GTEST_SKIP() << "no kernel keyrings here: " << std::strerror(errno);
  }
  const long session = ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
  const std::string name = "bml-fork-exec-" + std::to_string(::getpid());
  const long key =
      ::syscall(SYS_add_key, "user", name.c_str(), "secret", 6, KEY_SPEC_SESSION_KEYRING);
  ASSERT_GT(key, 0);
  // Its session keyring's id, and the key a search of it finds (or the search's errno).
  const std::string probe =
      "import ctypes, sys\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "keyctl = ctypes.c_long(int(sys.argv[2]))\n"
      "own = libc.syscall(keyctl, 0, ctypes.c_long(-3), 0)\n"
      "found = libc.syscall(keyctl, 10, ctypes.c_long(-3), b'user', sys.argv[1].encode(), 0)\n"
      "print(own, found if found > 0 else -ctypes.get_errno())\n";
  for (bool fresh : {false, true}) {
    ForkSpec spec;
    spec.program = "/usr/bin/python3";
    spec.argv = {"python3", "-I", "-c", probe, name, std::to_string(SYS_keyctl)};
    spec.new_session_keyring = fresh;
    const auto [text, status] = run_forked(spec);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << text;
    long own = 0, found = 0;
    std::istringstream(text) >> own >> found;
    if (fresh) {
      EXPECT_GT(own, 0) << text;
      EXPECT_NE(own, session) << text;
      EXPECT_EQ(found, -ENOKEY) << text;
    } else {
      EXPECT_EQ(own, session) << text;
      EXPECT_EQ(found, key) << text;
    }
  }
  ::syscall(SYS_keyctl, KEYCTL_REVOKE, key);
}

// A user whose key quota is used up (many sandboxes of that user at once) still gets its
// child started, in the keyring it has, rather than a failure of the start.
TEST(ForkExec, AUsedUpKeyQuotaDoesNotStopTheChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may take another user id";
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) {
    GTEST_SKIP() << "no kernel keyrings here: " << std::strerror(errno);
  }
  constexpr uid_t kFiller = 65533;  // an id of its own: other tests' sandboxes run as 65534
  auto ready = make_pipe();
  ASSERT_TRUE(ready.ok());
  const pid_t filler = ::fork();
  ASSERT_GE(filler, 0);
  if (filler == 0) {
    // Takes the user's keys until the kernel refuses one, holds them and says how it ended.
    ready->read.reset();
    long ok = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
              ::syscall(SYS_setresgid, kFiller, kFiller, kFiller) == 0 &&
              ::syscall(SYS_setresuid, kFiller, kFiller, kFiller) == 0 &&
              ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) > 0;
    int err = ok ? 0 : errno;
    for (int i = 0; ok && i < 100000; ++i) {
      char name[32];  // no allocation in a forked child
      std::snprintf(name, sizeof name, "bml-quota-%d", i);
      if (::syscall(SYS_add_key, "user", name, "x", 1, KEY_SPEC_SESSION_KEYRING) < 0) {
        err = errno;
        break;
      }
    }
    (void)!::write(ready->write.get(), &err, sizeof err);
    ::pause();
    _exit(0);
  }
  ready->write.reset();
  int filled = 0;
  ASSERT_EQ(::read(ready->read.get(), &filled, sizeof filled), static_cast<ssize_t>(sizeof filled));
  if (filled == EDQUOT) {
    ForkSpec spec;
    spec.program = "/bin/sh";
    spec.argv = {"sh", "-c", "id -u"};
    spec.env = {"PATH=/usr/bin:/bin"};
    spec.cwd = "/";
    spec.run_as = kFiller;
    spec.new_session_keyring = true;
    const auto [text, status] = run_forked(spec);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, std::to_string(kFiller) + "\n");
  }
  ::kill(filler, SIGKILL);
  ::waitpid(filler, nullptr, 0);
  ASSERT_EQ(filled, EDQUOT) << "the kernel set no key quota: " << std::strerror(filled);
}

// A child that takes another user id while it shares this process's memory makes the kernel
// mark that memory non-dumpable; once the child is gone this process must be dumpable again, or
// a later crash of the application writes no core file. Both such starts are checked: a
// program run as another user, and a limit set as that user on it.
TEST(ForkExec, AChildUnderAnotherUserLeavesTheParentDumpable) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may take another user id";
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1);
  constexpr uid_t kOther = 65534;
  ForkSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", "id -u; exec sleep 30"};
  spec.env = {"PATH=/usr/bin:/bin"};
  spec.cwd = "/";
  spec.run_as = kOther;
  auto out = make_pipe();
  ASSERT_TRUE(out.ok());
  spec.stdout_fd = out->write.get();
  auto pid = fork_exec(spec);
  out->write.reset();
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  char buf[16] = {};
  const ssize_t n = ::read(out->read.get(), buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "65534\n");
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1) << "after a program started as another user";

  ::prctl(PR_SET_DUMPABLE, 1);  // the second start is checked on its own
  const rlimit files{48, 48};
  EXPECT_EQ(set_limit_as(*pid, RLIMIT_NOFILE, files, kOther), 0);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1) << "after a limit set as another user";
  kill_group(*pid);
  reap(*pid);
}

// What a child that took another user id leaves in this process's memory: a process of its own
// that shares that memory and waits on `release` until the test lets it end.
struct GapHolder {
  int release;
  void* stack;
  std::size_t stack_bytes;
  std::atomic<pid_t> child{0}, holder{0};
  int error = 0;
};

int hold_the_memory(void* arg) {
  auto* g = static_cast<GapHolder*>(arg);
  char byte;
  ::syscall(SYS_read, g->release, &byte, 1);
  ::syscall(SYS_exit, 0);
  return 0;
}

// Raw system calls only: it shares the test's memory and every signal is blocked.
int leave_a_holder(void* arg) {
  auto* g = static_cast<GapHolder*>(arg);
  g->child = static_cast<pid_t>(::syscall(SYS_getpid));
  constexpr long kOther = 65534;
  if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
      ::syscall(SYS_setresgid, kOther, kOther, kOther) != 0 ||
      ::syscall(SYS_setresuid, kOther, kOther, kOther) != 0) {
    g->error = errno;
    ::syscall(SYS_exit, 0);
  }
  // The holder is the test's child, so that the test reaps it.
  const pid_t holder = ::clone(hold_the_memory, static_cast<char*>(g->stack) + g->stack_bytes,
                               CLONE_VM | CLONE_PARENT | SIGCHLD, g);
  if (holder < 0) g->error = errno;
  g->holder = holder;
  ::syscall(SYS_exit, 0);
  return 0;
}

// The same start where a process of the child's user stays in the memory after the child has
// ended, as the child itself does for a moment after its parent wakes: this process stays
// non-dumpable, its start unfinished, until that process has left too.
TEST(ForkExec, TheParentIsDumpableAgainOnlyOnceTheOtherUserHasLeftItsMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may take another user id";
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1);
  auto release = make_pipe();
  ASSERT_TRUE(release.ok());
  GapHolder gap{release->read.get(), nullptr, std::size_t{64} << 10};
  gap.stack = ::mmap(nullptr, gap.stack_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  ASSERT_NE(gap.stack, MAP_FAILED);
  std::atomic<bool> returned{false};
  std::atomic<pid_t> starter_tid{0};
  std::atomic<int> dumpable_at_return{-1};
  std::thread starter([&] {
    starter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    clone_sharing_memory(leave_a_holder, &gap, std::size_t{64} << 10, true);
    dumpable_at_return = ::prctl(PR_GET_DUMPABLE);
    returned = true;
  });
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto state_of = [](const std::string& stat_path) {
    std::ifstream in(stat_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
  };
  // The child has ended, its holder still waits.
  while ((gap.holder == 0 || state_of("/proc/" + std::to_string(gap.child) + "/stat") != 'Z') &&
         std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (gap.holder <= 0) {
    starter.join();
    FAIL() << "no holder: " << std::strerror(gap.error);
  }
  // Then the start either returns or waits for the holder: it blocks reading.
  const std::string starter_dir = "/proc/self/task/" + std::to_string(starter_tid) + "/";
  auto waits_reading = [&] {
    std::ifstream in(starter_dir + "syscall");
    long nr = -1;
    in >> nr;
    return state_of(starter_dir + "stat") == 'S' && nr == SYS_read;
  };
  while (!returned && !waits_reading() && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(returned) << "the start ended while a process of another user was in its memory";
  EXPECT_NE(::prctl(PR_GET_DUMPABLE), 1) << "dumpable while a process of another user is in it";
  ASSERT_EQ(::write(release->write.get(), "x", 1), 1);
  starter.join();
  EXPECT_EQ(dumpable_at_return, 1) << "dumpable again once the holder has left";
  EXPECT_EQ(reap(gap.child), 0);
  EXPECT_EQ(reap(gap.holder), 0);
  ::munmap(gap.stack, gap.stack_bytes);
  ::prctl(PR_SET_DUMPABLE, 1);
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
