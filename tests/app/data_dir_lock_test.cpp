#include "app/data_dir_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pipe.h"
#include "store/store_fixture.h"

namespace bml {
namespace {

using namespace std::chrono_literals;

// Another process on the same data directory: it takes the lock, says it is ending when told
// to, and holds the lock until it is let go (or killed with the test).
class Holder {
 public:
  // `before_mark` runs in the holder once it has the lock, before it says it is ending.
  Holder(const std::filesystem::path& dir, bool exiting,
         const std::function<void()>& before_mark = {}) {
    auto ready = platform::make_pipe();
    auto go = platform::make_pipe();
    if (!ready.ok() || !go.ok()) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ready->read.reset();
      go->write.reset();
      auto locked = lock_data_dir(dir, 0ms);
      const char took = locked.ok() && *locked == DataDirLock::Taken ? 't' : 'n';
      if (before_mark) before_mark();
      if (exiting) mark_data_dir_exiting();
      (void)!::write(ready->write.get(), &took, 1);
      char c;
      (void)!::read(go->read.get(), &c, 1);  // until the test closes its end
      ::_exit(0);
    }
    ready->write.reset();
    go->read.reset();
    go_ = std::move(go->write);
    char took = 0;
    took_ = ::read(ready->read.get(), &took, 1) == 1 && took == 't';
  }
  ~Holder() {
    let_go();
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool took() const { return took_; }
  // Ends the process and waits until it has ended, its lock with it.
  void let_go() {
    if (!go_) return;
    go_.reset();
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd go_;
  bool took_ = false;
};

const char* name_of(DataDirLock l) {
  switch (l) {
    case DataDirLock::Taken:
      return "Taken";
    case DataDirLock::HeldByRunning:
      return "HeldByRunning";
    case DataDirLock::HeldByExiting:
      return "HeldByExiting";
  }
  return "?";
}

// A launch while another process holds the data: refused at once when that one is running;
// when it is ending, the launch waits for it and takes the lock once it has ended, or is told
// it is still ending when it outlasts the wait.
TEST(DataDirLock, ALaunchWaitsOnlyForAnInstanceThatIsEnding) {
  struct Case {
    const char* what;
    bool holder_exiting;
    std::optional<std::chrono::milliseconds> holder_ends_after;  // none: outlasts the wait
    std::chrono::milliseconds wait;
    DataDirLock expected;
  };
  const std::vector<Case> cases = {
      {"a running holder", false, std::nullopt, 60s, DataDirLock::HeldByRunning},
      {"an ending holder that ends within the wait", true, 300ms, 60s, DataDirLock::Taken},
      {"an ending holder that outlasts the wait", true, std::nullopt, 300ms,
       DataDirLock::HeldByExiting},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Holder holder(dir.path(), c.holder_exiting);
    ASSERT_TRUE(holder.took()) << c.what;
    std::thread ender;
    if (c.holder_ends_after) {
      ender = std::thread([&holder, after = *c.holder_ends_after] {
        std::this_thread::sleep_for(after);
        holder.let_go();
      });
    }
    auto locked = lock_data_dir(dir.path(), c.wait);
    if (ender.joinable()) ender.join();
    ASSERT_TRUE(locked.ok()) << c.what << ": " << locked.error().message();
    EXPECT_EQ(name_of(*locked), std::string(name_of(c.expected))) << c.what;
  }
}

// What an instance said on its way out does not stay said: the next holder is a running one.
TEST(DataDirLock, TheNextHolderIsNotTakenForTheEndingOne) {
  testing::TempDir dir;
  {
    Holder ending(dir.path(), true);
    ASSERT_TRUE(ending.took());
  }
  Holder next(dir.path(), false);
  ASSERT_TRUE(next.took());
  auto locked = lock_data_dir(dir.path(), 60s);
  ASSERT_TRUE(locked.ok()) << locked.error().message();
  EXPECT_EQ(name_of(*locked), std::string(name_of(DataDirLock::HeldByRunning)));
}

// Runs `body` in a child process over a tmpfs of a few pages of its own (a mount namespace,
// with a user namespace where this is not root) and returns its exit status: 77 where no such
// file system can be made here.
int on_a_small_tmpfs(const std::function<int(const std::filesystem::path&)>& body) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Nothing mounted here reaches the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    char tmpl[] = "/tmp/bml-full-disk-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) ::_exit(77);
    const int rc = ::mount("tmpfs", tmpl, "tmpfs", 0, "size=64k,mode=0700") == 0 ? body(tmpl) : 77;
    ::umount2(tmpl, MNT_DETACH);
    ::rmdir(tmpl);
    ::_exit(rc);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes into `file` until the file system has no byte left; true when it is full.
bool fill(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char block[4096] = {};
  for (std::size_t size = sizeof block; size > 0; size /= 2) {
    while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
    }
  }
  const bool full = ::write(fd, block, 1) < 0 && errno == ENOSPC;
  ::close(fd);
  return full;
}

// A disk that fills up while the instance runs does not keep it from saying it is ending: a
// launch in the exit window waits for it instead of being refused as by a running one.
TEST(DataDirLock, AnInstanceEndingOnAFullDiskIsStillSeenAsEnding) {
  enum : int { kSeenAsEnding = 0, kNoLock = 10, kNotFull = 11, kLockError = 12, kSeenRunning = 13 };
  const int rc = on_a_small_tmpfs([](const std::filesystem::path& dir) {
    // The disk fills up after the holder has started, before it says it is ending.
    Holder holder(dir, true, [&] { (void)fill(dir / "filler"); });
    if (!holder.took()) return kNoLock;
    if (!fill(dir / "probe")) return kNotFull;
    auto locked = lock_data_dir(dir, 300ms);
    if (!locked.ok()) return kLockError;
    return *locked == DataDirLock::HeldByExiting ? kSeenAsEnding : kSeenRunning;
  });
  if (rc == 77) GTEST_SKIP() << "no tmpfs of its own can be mounted here";
  EXPECT_EQ(rc, kSeenAsEnding) << "10: the holder took no lock, 11: the disk was not full, "
                                  "12: the lock could not be asked for, 13: taken as running";
}

}  // namespace
}  // namespace bml
