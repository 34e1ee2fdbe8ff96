#include "app/data_dir_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  Holder(const std::filesystem::path& dir, bool exiting) {
    auto ready = platform::make_pipe();
    auto go = platform::make_pipe();
    if (!ready.ok() || !go.ok()) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ready->read.reset();
      go->write.reset();
      auto locked = lock_data_dir(dir, 0ms);
      const char took = locked.ok() && *locked == DataDirLock::Taken ? 't' : 'n';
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

}  // namespace
}  // namespace bml
