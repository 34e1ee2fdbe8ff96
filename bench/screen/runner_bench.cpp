// run_python of print(1), inside its sandbox, against a bare `python3 -I -c 'print(1)'` started
// by posix_spawn with a stdout pipe, alternating, in one run. Both use the system's interpreter
// (/usr/bin/python3), the only kind the sandbox runs; whatever PATH finds first may be a
// version manager's launcher that the sandbox would pass over.
// Run: build/test/bench/bml_runner_bench [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/python_runner.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double bare_python_ms() {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const char* argv[] = {"python3", "-I", "-c", "print(1)", nullptr};
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/python3", &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::abort();
  }
  close(fds[1]);
  char buf[64];
  std::string out;
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  int st;
  waitpid(pid, &st, 0);
  const auto t1 = Clock::now();
  close(fds[0]);
  posix_spawn_file_actions_destroy(&fa);
  if (out != "1\n") std::abort();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double run_python_ms() {
  const auto t0 = Clock::now();
  auto r = bml::runner::run_python({"print(1)", std::nullopt, std::nullopt}, {"/usr/bin"});
  const auto t1 = Clock::now();
  if (!r.ok() || r->stdout_text != "1\n") {
    std::fprintf(stderr, "run_python failed: %s\n",
                 r.ok() ? r->stderr_text.c_str() : r.error().message().c_str());
    std::abort();
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::vector<double> bare, ours;
  bare_python_ms();  // warm the page cache
  run_python_ms();
  for (int i = 0; i < rounds; ++i) {
    bare.push_back(bare_python_ms());
    ours.push_back(run_python_ms());
  }
  const double b = median(bare), o = median(ours);
  std::printf("bare /usr/bin/python3 -I -c (posix_spawn): median %.2f ms\n", b);
  std::printf("run_python print(1) in its sandbox:      median %.2f ms\n", o);
  std::printf("ratio: %.2f (target <= 1.50), %d rounds\n", o / b, rounds);
  return 0;
}
