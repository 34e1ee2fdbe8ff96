// A run of print(1) inside its sandbox, as the application makes it (PythonRunner, whose spare
// sandbox is ready when the call comes), against a bare `python3 -I -c 'print(1)'` started by
// posix_spawn with a stdout pipe, alternating, in one run. Both use the system's interpreter
// (/usr/bin/python3), the only kind the sandbox runs; whatever PATH finds first may be a
// version manager's launcher that the sandbox would pass over. Each round waits for the spare
// before it times anything, so that starting it never shares the machine with a figure. Two
// more figures from the same rounds: run_python, which starts a sandbox for the call (as the
// first call of a run does), and bubblewrap with the runner's own arguments starting
// /usr/bin/true as this user, what the sandbox alone costs.
// The CPUs of these machines differ in speed by tens of percent from one to the next, and a
// process lands on any of them: each round runs all its figures on one CPU (every thread of
// the bench pinned there, so the spare it makes and every child inherit it), the next round on
// the next CPU, so that each figure stands beside its baseline on the same CPU.
// A print-heavy program, 1,000,000 print(i) (6.9 MB of output), every fifth round: through the
// spare and in a sandbox of its own, against the same program on the bare interpreter writing
// into a pipe that the bench reads to its end. What the interpreter's output costs in the
// sandbox (its buffering, the system-call filter, the runner's reading) shows in that ratio.
// Run: build/test/bench/bml_runner_bench [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pipe.h"
#include "platform/unique_fd.h"
#include "runner/python_runner.h"
#include "runner/sandbox.h"
#include "runner/syscall_filter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrintOne = "print(1)";
constexpr const char* kPrintHeavy = "for i in range(1000000): print(i)";
// What kPrintHeavy prints: each number and its line end.
constexpr std::size_t kPrintHeavyBytes = 6888890;

// `code` on /usr/bin/python3 -I started by posix_spawn, its output read from a pipe to the end;
// the output's size, or the output itself when it is short, is checked.
double bare_python_ms(const char* code) {
  auto out_pipe = bml::platform::make_pipe();
  if (!out_pipe.ok()) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe->write.get(), 1);
  const char* argv[] = {"python3", "-I", "-c", code, nullptr};
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/python3", &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::abort();
  }
  out_pipe->write.reset();
  char buf[65536];
  std::string out;
  std::size_t total = 0;
  ssize_t n;
  while ((n = read(out_pipe->read.get(), buf, sizeof buf)) > 0) {
    total += static_cast<std::size_t>(n);
    if (out.size() < 64) out.append(buf, static_cast<std::size_t>(n));
  }
  int st;
  waitpid(pid, &st, 0);
  const auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (code == std::string_view(kPrintOne) ? out != "1\n" : total != kPrintHeavyBytes) std::abort();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

const bml::runner::RunnerOptions kSystemPython{"/usr/bin"};

double timed_run(bml::runner::PythonRunner* runner, const char* code = kPrintOne) {
  const bool one = code == std::string_view(kPrintOne);
  // The longest limit: the heavy program must end by itself, however slow its output.
  const bml::runner::PythonRunRequest request{
      code, std::nullopt, one ? std::nullopt : std::optional(bml::runner::kMaxTimeoutMs)};
  const auto t0 = Clock::now();
  auto r =
      runner != nullptr ? runner->run(request) : bml::runner::run_python(request, kSystemPython);
  const auto t1 = Clock::now();
  // The heavy program's output comes back cut; it must have ended by itself all the same.
  const bool printed = r.ok() && (one ? r->stdout_text == "1\n"
                                      : r->stdout_text.rfind("0\n1\n2\n", 0) == 0 &&
                                            r->exit_code == 0 && !r->timed_out);
  if (!printed) {
    std::fprintf(stderr, "run_python failed: %s\n",
                 r.ok() ? r->stderr_text.c_str() : r.error().message().c_str());
    std::abort();
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Above the descriptors the sandbox is given, so that placing one never overwrites another.
void lift(bml::platform::UniqueFd& fd) {
  fd = bml::platform::UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
  if (!fd) std::abort();
}

// Writes all of `bytes` to `fd` and closes it.
void write_whole(bml::platform::UniqueFd& fd, const std::string& bytes) {
  if (write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  fd.reset();
}

double bare_sandbox_ms(const std::string& dir) {
  bml::platform::Pipe info, gate, code, filter, cpus;
  for (auto* p : {&info, &gate, &code, &filter, &cpus}) {
    auto made = bml::platform::make_pipe();
    if (!made.ok()) std::abort();
    *p = std::move(*made);
    lift(p->read);
    lift(p->write);
  }
  // An empty main.py, and the runner's own system-call filter.
  code.write.reset();
  auto rules = bml::runner::sandbox_syscall_filter();
  if (!rules.ok()) std::abort();
  write_whole(filter.write, *rules);
  write_whole(cpus.write, bml::runner::online_cpus_text(1));
  std::vector<std::string> args = {"bwrap"};
  for (auto& a : bml::runner::sandbox_args(dir, {3, 4, 5, 6, 7})) args.push_back(std::move(a));
  args.push_back("/usr/bin/true");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, info.write.get(), 3);
  posix_spawn_file_actions_adddup2(&fa, gate.read.get(), 4);
  posix_spawn_file_actions_adddup2(&fa, code.read.get(), 5);
  posix_spawn_file_actions_adddup2(&fa, filter.read.get(), 6);
  posix_spawn_file_actions_adddup2(&fa, cpus.read.get(), 7);
  const auto t0 = Clock::now();
  pid_t pid;
  const std::string program(bml::runner::kSandboxProgram);
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) std::abort();
  if (write(gate.write.get(), "1", 1) != 1) std::abort();
  int st;
  waitpid(pid, &st, 0);
  const auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::abort();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The CPUs this process may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) std::abort();
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// Pins every thread of this process (the runner's own among them) to `cpu`.
void pin_all_threads(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) std::abort();
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    if (sched_setaffinity(std::atoi(e->d_name), sizeof set, &set) != 0) std::abort();
  }
  closedir(tasks);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  const std::string dir = bml::runner::run_dir_in_sandbox("bml-runner-bench");
  bml::runner::PythonRunner runner(kSystemPython);
  auto spare_ready = [&] {
    if (!runner.await_spare(std::chrono::seconds(30))) {
      std::fprintf(stderr, "no spare sandbox after 30 s\n");
      std::abort();
    }
  };
  std::vector<double> bare, ours, cold, sandbox, heavy_bare, heavy_ours, heavy_cold;
  bare_python_ms(kPrintOne);  // warm the page cache
  timed_run(&runner);
  timed_run(nullptr);
  bare_sandbox_ms(dir);
  const std::vector<int> cpus = allowed_cpus();
  for (int i = 0; i < rounds; ++i) {
    pin_all_threads(cpus[static_cast<std::size_t>(i) % cpus.size()]);
    // The spare waiting now was made on the last round's CPU; this call's end makes one here.
    spare_ready();
    timed_run(&runner);
    spare_ready();
    bare.push_back(bare_python_ms(kPrintOne));
    ours.push_back(timed_run(&runner));
    spare_ready();
    cold.push_back(timed_run(nullptr));
    sandbox.push_back(bare_sandbox_ms(dir));
    if (i % 5 == 0) {
      heavy_bare.push_back(bare_python_ms(kPrintHeavy));
      heavy_ours.push_back(timed_run(&runner, kPrintHeavy));
      spare_ready();
      heavy_cold.push_back(timed_run(nullptr, kPrintHeavy));
    }
  }
  const double b = median(bare), o = median(ours), c = median(cold), s = median(sandbox);
  const double hb = median(heavy_bare), ho = median(heavy_ours), hc = median(heavy_cold);
  std::printf("bare /usr/bin/python3 -I -c (posix_spawn):  median %.2f ms\n", b);
  std::printf("PythonRunner print(1), its spare sandbox:   median %.2f ms\n", o);
  std::printf("run_python print(1), a sandbox of its own:  median %.2f ms (%.2fx)\n", c, c / b);
  std::printf("the sandbox alone, starting /usr/bin/true:  median %.2f ms\n", s);
  std::printf(
      "ratio: %.2f (target <= 1.20), first call %.2f (target <= 1.60), %d rounds over %zu CPUs\n",
      o / b, c / b, rounds, cpus.size());
  std::printf("bare python3, 1,000,000 print(i) into a pipe: median %.0f ms\n", hb);
  std::printf("PythonRunner, the same, its spare sandbox:    median %.0f ms (%.2fx)\n", ho,
              ho / hb);
  std::printf("run_python, the same, a sandbox of its own:   median %.0f ms (%.2fx), %zu rounds\n",
              hc, hc / hb, heavy_bare.size());
  return 0;
}
