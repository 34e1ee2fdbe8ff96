// The one kind of worker pool in the process: a fixed number of threads over
// boost::asio::thread_pool, each instance sized by its owner (the dispatcher's async commands,
// the store's parallel scans) and never by core count. TaskGroup runs tasks that point into the
// caller's stack on a pool and waits for all of them. Both are safe to use from any thread.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

namespace bml {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads) : pool_(threads) {}
  // Waits for every task posted so far (boost's own destructor would drop queued ones).
  ~ThreadPool() { join(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task` (a move-only callable is fine); tasks start in the order posted.
  template <typename Task>
  void post(Task&& task) {
    boost::asio::post(pool_, std::forward<Task>(task));
  }

  // Waits for every task posted so far, then stops the threads; later posts never run.
  void join() { pool_.join(); }

 private:
  boost::asio::thread_pool pool_;
};

// Tasks on a pool that point into the caller's stack: the destructor waits for all of them, so
// none outlives that stack however the caller leaves. A task must not wait for another task of
// the same pool (the pool may have no thread left to run it).
class TaskGroup {
 public:
  explicit TaskGroup(ThreadPool& pool) : pool_(pool) {}
  ~TaskGroup() { wait_all(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void run(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      ++pending_;
    }
    pool_.post([this, task = std::move(task)] {
      std::exception_ptr thrown;
      try {
        task();
      } catch (...) {
        thrown = std::current_exception();
      }
      // Notified under the lock: once the waiter sees zero it may destroy this object.
      std::lock_guard lock(mu_);
      if (thrown && !thrown_) thrown_ = thrown;
      if (--pending_ == 0) done_.notify_all();
    });
  }

  // Waits for every task, then rethrows the first exception a task raised.
  void wait() {
    wait_all();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  void wait_all() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }

  ThreadPool& pool_;
  std::mutex mu_;
  std::condition_variable done_;
  std::size_t pending_ = 0;    // guarded by mu_
  std::exception_ptr thrown_;  // guarded by mu_
};

}  // namespace bml
