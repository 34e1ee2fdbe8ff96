// The worker pool and its task groups: a group's tasks run on the pool's threads and are all
// finished when the group is left, even by an exception; the first exception a task raised comes
// back to the waiter; a pool going away still runs what was queued.
#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bml {
namespace {

TEST(ThreadPool, GroupTasksRunOnThePoolAndAreAllDoneWhenTheGroupIsLeft) {
  ThreadPool pool(3);
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<int> done(40, 0);
  {
    TaskGroup group(pool);
    for (int i = 0; i < 40; ++i) {
      group.run([&, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
        done[i] = 1;
      });
    }
    // Left without wait(): the destructor still waits, so `done` outlives every task.
  }
  EXPECT_EQ(std::count(done.begin(), done.end(), 1), 40);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_GE(threads.size(), 2u);
  EXPECT_LE(threads.size(), 3u);
}

TEST(ThreadPool, WaitRethrowsTheFirstExceptionAfterEveryTaskHasRun) {
  ThreadPool pool(1);  // one thread: tasks run in the order posted
  std::atomic<int> ran{0};
  TaskGroup group(pool);
  group.run([&] { ++ran; });
  group.run([&] {
    ++ran;
    throw std::runtime_error("first");
  });
  group.run([&] {
    ++ran;
    throw std::runtime_error("second");
  });
  group.run([&] { ++ran; });
  try {
    group.wait();
    ADD_FAILURE() << "wait() did not rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(ran.load(), 4);
  group.wait();  // the exception was handed over once
}

TEST(ThreadPool, DestroyingThePoolRunsWhatWasQueued) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(1);
    for (int i = 0; i < 20; ++i) {
      pool.post([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace bml
