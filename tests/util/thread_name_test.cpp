#include "util/thread_name.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace bml {
namespace {

// The name the kernel lists for a thread that named itself `name`.
std::string listed_name(const std::string& name) {
  std::string listed;
  std::thread([&] {
    name_this_thread(name);
    const auto tid = static_cast<long>(syscall(SYS_gettid));
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::getline(comm, listed);
  }).join();
  return listed;
}

TEST(ThreadName, IsListedAndLongNamesAreCutToFifteenBytes) {
  EXPECT_EQ(listed_name("bml-watcher"), "bml-watcher");
  // The system refuses a name over 15 bytes outright; the cut keeps its beginning.
  EXPECT_EQ(listed_name("bml-a-much-longer-name"), "bml-a-much-long");
}

}  // namespace
}  // namespace bml
