// What the code runner's tests share: the system's interpreter, a call that must succeed, the
// CPUs a thread may use, and a call run on both paths (a sandbox of its own and the spare).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "runner/python_runner.h"

namespace bml::runner::testing {

// The system's interpreter (Debian's python3 package), not whatever PATH finds first: a version
// manager's launcher script there costs about half a second per start, and more on a loaded
// machine, which the tests' time limits would measure instead of the runner.
inline const RunnerOptions kSystemPython{"/usr/bin"};

inline PythonRunResult run_ok(std::string code, std::optional<std::string> input = std::nullopt,
                              std::optional<std::uint64_t> timeout = std::nullopt) {
  auto r = run_python({std::move(code), std::move(input), timeout}, kSystemPython);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : PythonRunResult{};
}

// The CPUs this thread may run on, which the sandboxes it starts (and the threads it starts)
// inherit; put back when it goes.
class CpuAffinity {
 public:
  explicit CpuAffinity(unsigned count) {
    CPU_ZERO(&old_);
    ::sched_getaffinity(0, sizeof old_, &old_);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int c = 0; c < CPU_SETSIZE && static_cast<unsigned>(CPU_COUNT(&fewer)) < count; ++c) {
      if (CPU_ISSET(c, &old_)) CPU_SET(c, &fewer);
    }
    count_ = static_cast<unsigned>(CPU_COUNT(&fewer));
    ::sched_setaffinity(0, sizeof fewer, &fewer);
  }
  ~CpuAffinity() { ::sched_setaffinity(0, sizeof old_, &old_); }
  unsigned count() const { return count_; }

 private:
  cpu_set_t old_;
  unsigned count_ = 0;
};

// A sandbox of the call's own, and the spare of a runner whose first call has ended.
struct BothPaths {
  BothPaths() : runner(kSystemPython) {
    auto first = runner.run({"print(0)", std::nullopt, std::nullopt});
    EXPECT_TRUE(first.ok() && first->stdout_text == "0\n");
  }
  // Runs `code` cold and then through the spare, each result checked by `check`; `before`,
  // when given, is called just before each run.
  void on_both(const std::string& what, const std::string& code,
               const std::function<void(const PythonRunResult&)>& check,
               const std::function<void()>& before = {}, std::uint64_t timeout_ms = 20000) {
    for (const bool spare : {false, true}) {
      SCOPED_TRACE(what + (spare ? ", spare" : ", cold"));
      const PythonRunRequest request{code, std::nullopt, timeout_ms};
      if (spare) {
        EXPECT_TRUE(runner.await_spare(std::chrono::seconds(30))) << "a spare is ready";
      }
      if (before) before();
      auto r = spare ? runner.run(request) : run_python(request, kSystemPython);
      ASSERT_TRUE(r.ok()) << r.error().message();
      check(*r);
    }
  }
  PythonRunner runner;
};

}  // namespace bml::runner::testing
