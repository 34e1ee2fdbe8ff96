#include "runner/python_runner.h"
#include "runner/sandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/pidfd.h"
#include "runner/host_processes.h"

namespace bml::runner {
namespace {

namespace fs = std::filesystem;

// The system's interpreter (Debian's python3 package), not whatever PATH finds first: a version
// manager's launcher script there costs about half a second per start, and more on a loaded
// machine, which the time limits below would measure instead of the runner.
const RunnerOptions kSystemPython{"/usr/bin"};

PythonRunResult run_ok(std::string code, std::optional<std::string> input = std::nullopt,
                       std::optional<std::uint64_t> timeout = std::nullopt) {
  auto r = run_python({std::move(code), std::move(input), timeout}, kSystemPython);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : PythonRunResult{};
}

TEST(TruncateOutput, CutsOnACharacterBoundaryAndMarksTheCut) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string in;
    std::size_t kept;  // bytes of `in` before the marker; npos = whole
  } cases[] = {
      {std::string(kOutputLimit, 'a'), std::string::npos},
      {std::string(kOutputLimit + 1, 'a'), kOutputLimit},
      {std::string(kOutputLimit - 2, 'a') + e_acute, std::string::npos},
      {std::string(kOutputLimit - 1, 'a') + e_acute, kOutputLimit - 1},
      {std::string(kOutputLimit - 2, 'a') + "\xE2\x80\xA6" + "b", kOutputLimit - 2},
  };
  for (const auto& c : cases) {
    std::string out = truncate_output(c.in);
    if (c.kept == std::string::npos) {
      EXPECT_EQ(out, c.in);
    } else {
      EXPECT_EQ(out, c.in.substr(0, c.kept) + std::string(kTruncationMarker));
      EXPECT_GE(out.size(), 32788u);
      EXPECT_LE(out.size(), 32791u);
    }
  }
  EXPECT_EQ(kTruncationMarker.size(), 23u);
}

TEST(TimeLimit, DefaultsToTenSecondsAndIsCappedAtThirty) {
  EXPECT_EQ(effective_timeout_ms(std::nullopt), 10000u);
  EXPECT_EQ(effective_timeout_ms(60000), 30000u);
  EXPECT_EQ(effective_timeout_ms(30000), 30000u);
  EXPECT_EQ(effective_timeout_ms(0), 0u);
  EXPECT_EQ(effective_timeout_ms(1234), 1234u);
}

TEST(RunPython, ReportsHowTheProgramEnded) {
  struct Case {
    const char* code;
    std::string out, err;
    std::optional<int> exit;
  } cases[] = {
      {"print('hi')", "hi\n", "", 0},
      {"import sys; sys.exit(3)", "", "", 3},
      {"import os, signal; os.kill(os.getpid(), signal.SIGKILL)", "", "", std::nullopt},
      {"import sys; sys.stdout.write('ok'); sys.stderr.buffer.write(b'\\xff\\xfe')", "ok",
       "\uFFFD\uFFFD\n[code runner] The program's standard error was not valid UTF-8: each invalid "
       "sequence in it is shown as \uFFFD.\n",
       0},
  };
  for (const auto& c : cases) {
    auto r = run_ok(c.code);
    EXPECT_EQ(r.stdout_text, c.out) << c.code;
    EXPECT_EQ(r.stderr_text, c.err) << c.code;
    EXPECT_EQ(r.exit_code, c.exit) << c.code;
    EXPECT_FALSE(r.timed_out) << c.code;
    EXPECT_EQ(r.interpreter, "python3");
  }
  auto failing = run_ok("raise ValueError('boom')");
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_NE(failing.stderr_text.find("ValueError: boom"), std::string::npos);
}

TEST(RunPython, StdinReachesInput) {
  auto r = run_ok("a = input(); b = input(); print(a + '|' + b)", "first\nsecond\n");
  EXPECT_EQ(r.stdout_text, "first|second\n");
  // Text that is not a program is data, never code.
  auto data = run_ok("import sys; print(len(sys.stdin.read()))", "import os; os._exit(9)");
  EXPECT_EQ(data.exit_code, 0);
  EXPECT_EQ(data.stdout_text, "22\n");
}

TEST(RunPython, LargeOutputEndsNormallyAndIsCut) {
  auto r = run_ok(
      "import sys\nsys.stdout.write('x' * 200000)\nsys.stderr.write('y' * 200000)\n"
      "data = sys.stdin.read()\nprint(len(data), file=sys.stderr)",
      std::string(300000, 'z'));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, std::string(kOutputLimit, 'x') + std::string(kTruncationMarker));
  EXPECT_EQ(r.stderr_text, std::string(kOutputLimit, 'y') + std::string(kTruncationMarker));
}

TEST(RunPython, MultiByteTextCutBeyondTheKeptBytesStaysValid) {
  // 3-byte characters: the cut falls before the character that straddles the limit.
  auto r = run_ok("import sys; sys.stdout.write('\\u2026' * 20000)");
  const std::size_t whole = (kOutputLimit / 3) * 3;
  std::string expected;
  for (std::size_t i = 0; i < whole / 3; ++i) expected += "\xE2\x80\xA6";
  EXPECT_EQ(r.stdout_text, expected + std::string(kTruncationMarker));
}

TEST(RunPython, AnEndlessLoopTimesOut) {
  auto r = run_ok("while True: pass", std::nullopt, 300);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, std::nullopt);
  EXPECT_GE(r.duration_ms, 300u);
  EXPECT_LT(r.duration_ms, kDefaultTimeoutMs);  // the requested limit, not the default
  auto zero = run_ok("import time; time.sleep(5)", std::nullopt, 0);
  EXPECT_TRUE(zero.timed_out);
}

TEST(RunPython, AGrandchildNeitherHangsTheCallNorSurvivesIt) {
  // What survives the call is checked from the host in sandbox_test.cpp; here the call itself
  // must not wait for the grandchild.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_ok("import subprocess\np = subprocess.Popen(['sleep', '100'])\nprint('started')",
                  std::nullopt, kMaxTimeoutMs);
  const auto took = std::chrono::steady_clock::now() - t0;
  // A call held by the grandchild would last until its deadline, the longest there is.
  EXPECT_LT(took, std::chrono::milliseconds(kMaxTimeoutMs));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "started\n");
}

TEST(RunPython, AWriterThatLeftTheGroupCannotHoldTheCallPastTheDeadline) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_ok(
      "import subprocess\n"
      "print('started', flush=True)\n"
      "subprocess.Popen(['setsid', 'sh', '-c', 'while :; do echo x; done'])",
      std::nullopt, 1000);
  // The writer never stops: a call it held would never end. The bound is a hang guard.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text.rfind("started\n", 0), 0u);
}

TEST(RunPython, RunsInAPrivateDirectoryWithAScrubbedEnvironmentAndLimits) {
  ::setenv("BML_TEST_SECRET_TOKEN", "sk-should-not-leak", 1);
  auto r = run_ok(
      "import os, stat, resource\n"
      "print(os.getcwd())\n"
      "print(oct(stat.S_IMODE(os.stat('.').st_mode)), "
      "oct(stat.S_IMODE(os.stat('main.py').st_mode)))\n"
      "print(sorted(os.environ))\n"
      "print(os.environ['HOME'] == os.getcwd())\n"
      "for r in (resource.RLIMIT_CPU, resource.RLIMIT_AS, resource.RLIMIT_FSIZE, "
      "resource.RLIMIT_NOFILE, resource.RLIMIT_NPROC):\n"
      "    print(resource.getrlimit(r)[0])\n"
      "print(os.path.realpath('/etc/localtime'), open('/etc/localtime', 'rb').read(4))\n",
      std::nullopt, 2000);
  ::unsetenv("BML_TEST_SECRET_TOKEN");
  std::istringstream lines(r.stdout_text);
  std::string cwd, modes, env, home, cpu, as, fsize, nofile, nproc, zone;
  std::getline(lines, cwd);
  std::getline(lines, modes);
  std::getline(lines, env);
  std::getline(lines, home);
  std::getline(lines, cpu);
  std::getline(lines, as);
  std::getline(lines, fsize);
  std::getline(lines, nofile);
  std::getline(lines, nproc);
  std::getline(lines, zone);
  EXPECT_EQ(modes, "0o700 0o600");
  EXPECT_EQ(env.find("BML_TEST_SECRET_TOKEN"), std::string::npos) << env;
  EXPECT_EQ(r.stdout_text.find("sk-should-not-leak"), std::string::npos);
  // Only what the runner sets comes from here.
  for (const char* key : {"'HOME'", "'LANG'", "'LOGNAME'", "'PATH'", "'USER'"})
    EXPECT_NE(env.find(key), std::string::npos);
  for (const char* key : {"'TERM'", "'SSL_CERT_FILE'"}) EXPECT_EQ(env.find(key), std::string::npos);
  EXPECT_EQ(home, "True");
  EXPECT_EQ(cpu, "3");
  EXPECT_EQ(as, std::to_string(kSandboxAddressSpace));
  EXPECT_EQ(fsize, std::to_string(kSandboxFileSize));
  EXPECT_EQ(nofile, std::to_string(kSandboxOpenFiles));
  EXPECT_EQ(nproc, std::to_string(kSandboxTaskRlimit));
  // The host's time zone, for the time functions.
  if (fs::exists("/etc/localtime")) {
    EXPECT_EQ(zone, fs::canonical("/etc/localtime").string() + " b'TZif'") << r.stderr_text;
  }
  EXPECT_EQ(cwd.rfind("/tmp/bml-run-", 0), 0u) << cwd;
  EXPECT_FALSE(fs::exists(cwd)) << "the run directory exists only inside the sandbox";
}

// A program's function that runs `work` in as many processes as the call may start (at most
// `limit` besides the program) and then in the program itself; each process holds what its work
// took until every one has reported, so that only what is held at once counts. The numbers each
// work gave, the program's last.
constexpr const char* kInEveryProcess = R"(
import os
def in_every_process(work, limit=200):
    r, w = os.pipe()
    hold_r, hold_w = os.pipe()
    children = 0
    while children < limit:
        try:
            pid = os.fork()
        except OSError:
            break
        if pid == 0:
            os.close(hold_w)
            os.write(w, (" ".join(str(n) for n in work()) + "\n").encode())
            os.read(hold_r, 1)
            os._exit(0)
        children += 1
    os.close(w)
    own = work()
    report = b""
    while report.count(b"\n") < children:
        chunk = os.read(r, 4096)
        if not chunk:
            break
        report += chunk
    numbers = [[int(x) for x in line.split()] for line in report.splitlines()] + [list(own)]
    os.close(hold_w)
    return numbers
)";

// A program's function that maps all the address space it may (mapped but never touched, so
// the test itself takes little memory) and gives its size.
constexpr const char* kMapAll = R"(
import mmap
held = []
def mapped():
    total = 0
    for size in (64 << 20, 8 << 20, 1 << 20):
        while True:
            try:
                held.append(mmap.mmap(-1, size)); total += size
            except OSError:
                break
    return total
)";

// What one call may hold in all, however it spreads it: its files share one size-limited
// directory, its POSIX shared memory another, and its memory is bounded by the task limit times
// each process's address space. Both are said in the result when the program meets them.
TEST(RunPython, ACallsFilesAndMemoryAreBoundAsAWhole) {
  // More files than the run directory holds.
  auto files = run_ok(
      "import os\nwritten = 0\ntry:\n"
      "    for i in range(10):\n"
      "        with open(f'f{i}', 'wb') as f:\n"
      "            for _ in range(15):\n"
      "                f.write(b'x' * (1 << 20)); f.flush(); written += 1\n"
      "except OSError as e:\n    print(e.strerror)\nprint(written)",
      std::nullopt, 20000);
  std::istringstream lines(files.stdout_text);
  std::string why, written;
  std::getline(lines, why);
  std::getline(lines, written);
  EXPECT_EQ(why, "No space left on device") << files.stdout_text << files.stderr_text;
  EXPECT_LE(std::stoull(written.empty() ? "0" : written) << 20, kRunDirSize);
  EXPECT_NE(files.stderr_text.find("The run directory was full: a run's files may hold 64 MiB"),
            std::string::npos)
      << files.stderr_text;

  // Address space mapped by as many processes as the call may start, each as much as it may.
  auto memory = run_ok(std::string(kMapAll) + kInEveryProcess + R"(
print(sum(n for numbers in in_every_process(lambda: [mapped()]) for n in numbers))
)",
                       std::nullopt, 25000);
  ASSERT_EQ(memory.exit_code, 0) << memory.stderr_text;
  const std::string total = memory.stdout_text.substr(0, memory.stdout_text.find('\n'));
  EXPECT_GT(std::stoull(total.empty() ? "0" : total), kSandboxAddressSpace / 2);
  EXPECT_LE(std::stoull(total.empty() ? "0" : total), kSandboxMemoryTotal);

  auto big = run_ok("b = bytearray(512 << 20)\nprint(len(b))");
  EXPECT_EQ(big.exit_code, 1);
  EXPECT_NE(big.stderr_text.find("MemoryError"), std::string::npos) << big.stderr_text;
  EXPECT_NE(big.stderr_text.find("The program ran out of memory: each process of a run may use "
                                 "384 MiB, shared by its threads, and a run at most 40 processes "
                                 "and threads (17.1 GiB in all, its files and sockets included); "
                                 "its sockets may hold 2.0 GiB in all, 490 MiB of it TCP, each "
                                 "TCP socket at most 4 KiB unsent and as much unread, each "
                                 "AF_UNIX socket it makes at most 32 KiB unsent."),
            std::string::npos)
      << big.stderr_text;
  EXPECT_EQ(kSandboxMemoryTotal, kSandboxTaskLimit * kSandboxAddressSpace + kRunDirSize +
                                     kShmDirSize + kSandboxSocketMemory);

  // Threads share their process's address space: as many as the task limit allows hold no
  // more than one process may.
  auto threads = run_ok(std::string(kMapAll) + R"(
import threading
started, hold = [], threading.Event()
def worker():
    started.append(1)
    hold.wait()
try:
    while True:
        t = threading.Thread(target=worker, daemon=True); t.start()
except RuntimeError:
    pass
print(len(started), mapped())
hold.set()
)",
                        std::nullopt, 20000);
  std::istringstream counts(threads.stdout_text);
  std::uint64_t started = 0, mapped = 0;
  counts >> started >> mapped;
  EXPECT_EQ(started, kSandboxTaskLimit - 2) << threads.stderr_text << "the init and the program";
  EXPECT_LE(mapped, kSandboxAddressSpace);
}

TEST(RunPython, ConcurrentCallsStayIndependent) {
  constexpr int kCalls = 4;
  // One-shot calls, and calls of one runner, whose spare only one of them can take.
  PythonRunner runner(kSystemPython);
  ASSERT_TRUE(runner.run({"print(0)", std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(runner.await_spare(std::chrono::seconds(30)));
  for (PythonRunner* shared : {static_cast<PythonRunner*>(nullptr), &runner}) {
    std::vector<PythonRunResult> results(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([i, shared, &results] {
        PythonRunRequest request{"import time\nn = int(input())\ntime.sleep(0.2)\nprint(n * 7)",
                                 std::to_string(i), std::nullopt};
        auto r = shared != nullptr ? shared->run(request) : run_python(request, kSystemPython);
        if (r.ok()) results[i] = *r;
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(results[i].stdout_text, std::to_string(i * 7) + "\n") << (shared ? "runner" : "");
    }
  }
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

// Programs of the kind a model writes for an exercise, which only the sandbox could fail.
TEST(RunPython, OrdinaryProgramsRunColdAndThroughTheSpare) {
  // Fewer CPUs than the machine's, so that what the sandbox shows is what the call may use.
  CpuAffinity cpus(3);
  const std::string shown = std::to_string(std::min(cpus.count(), kSandboxMaxCpus));
  struct Case {
    const char* what;
    std::string code, out;
  } cases[] = {
      {"a pool of two processes",
       "import multiprocessing as mp\n"
       "if __name__ == '__main__':\n"
       "    with mp.Pool(2) as p:\n"
       "        print(p.map(abs, [-1, -2, -3]))",
       "[1, 2, 3]\n"},
      {"a pool of the default size",
       "import multiprocessing as mp\n"
       "if __name__ == '__main__':\n"
       "    with mp.Pool() as p:\n"
       "        print(sum(p.map(abs, range(-50, 0))))",
       "1275\n"},
      {"a process pool executor of the default size",
       "from concurrent.futures import ProcessPoolExecutor\n"
       "if __name__ == '__main__':\n"
       "    with ProcessPoolExecutor() as ex:\n"
       "        print(list(ex.map(pow, [2, 3], [5, 2])))",
       "[32, 9]\n"},
      {"a queue between processes",
       "import multiprocessing as mp\n"
       "def put(q):\n"
       "    q.put('from the child')\n"
       "if __name__ == '__main__':\n"
       "    q = mp.Queue()\n"
       "    p = mp.Process(target=put, args=(q,)); p.start()\n"
       "    print(q.get(timeout=20)); p.join()",
       "from the child\n"},
      {"a pool of 32 processes, all at once",
       "import multiprocessing as mp\n"
       "if __name__ == '__main__':\n"
       "    with mp.Pool(32) as p:\n"
       "        print(sum(w.is_alive() for w in p._pool), sum(p.map(abs, range(32))))",
       "32 496\n"},
      {"a thread pool of 20",
       "from concurrent.futures import ThreadPoolExecutor\n"
       "with ThreadPoolExecutor(max_workers=20) as ex:\n"
       "    print(sum(ex.map(lambda i: i * i, range(100))))",
       "328350\n"},
      {"32 threads of a pool waiting on one barrier",
       "import threading\n"
       "from concurrent.futures import ThreadPoolExecutor\n"
       "b = threading.Barrier(32)\n"
       "with ThreadPoolExecutor(max_workers=32) as ex:\n"
       "    print(sum(ex.map(lambda i: b.wait(20) * 0 + i, range(32))))",
       "496\n"},
      {"20 threads waiting on a barrier",
       "import threading\n"
       "b = threading.Barrier(21)\n"
       "ts = [threading.Thread(target=b.wait, args=(20,)) for _ in range(20)]\n"
       "for t in ts: t.start()\n"
       "b.wait(20)\n"
       "for t in ts: t.join()\n"
       "print('all 21 met')",
       "all 21 met\n"},
      {"the CPUs a pool sizes itself by",
       "import os\nfrom concurrent.futures import ThreadPoolExecutor\n"
       "print(os.cpu_count())\n"
       "with ThreadPoolExecutor() as ex:\n"
       "    print(ex._max_workers == os.cpu_count() + 4)",
       shown + "\nTrue\n"},
      {"a 30 MB file in the run directory",
       "import os\n"
       "with open('big.bin', 'wb') as f:\n"
       "    for _ in range(30):\n"
       "        f.write(b'x' * 1000000)\n"
       "print(os.path.getsize('big.bin'))",
       "30000000\n"},
      {"the user's name", "import getpass, os\nprint(getpass.getuser())",
       std::string(kSandboxUserName) + "\n"},
      {"4 MiB each way over the sandbox's own loopback",
       "import socket, threading\n"
       "srv = socket.create_server(('127.0.0.1', 0))\n"
       "def echo():\n"
       "    c, _ = srv.accept()\n"
       "    while data := c.recv(65536):\n"
       "        c.sendall(data)\n"
       "    c.close()\n"
       "threading.Thread(target=echo).start()\n"
       "s = socket.create_connection(srv.getsockname())\n"
       "def send():\n"
       "    s.sendall(b'x' * (4 << 20)); s.shutdown(socket.SHUT_WR)\n"
       "threading.Thread(target=send).start()\n"
       "got = 0\n"
       "while data := s.recv(65536):\n"
       "    got += len(data)\n"
       "print(got)",
       "4194304\n"},
      {"a socket pair between two processes",
       "import os, socket\n"
       "a, b = socket.socketpair()\n"
       "if os.fork() == 0:\n"
       "    a.close(); b.sendall(b'y' * (1 << 20)); os._exit(0)\n"
       "b.close(); got = 0\n"
       "while data := a.recv(65536):\n"
       "    got += len(data)\n"
       "os.wait(); print(got)",
       "1048576\n"},
      // Servers and clients over the sandbox's loopback and its AF_UNIX sockets, with more
      // clients at once than a listening socket keeps waiting.
      {"an asyncio server and 12 clients at once",
       "import asyncio\n"
       "async def main():\n"
       "    async def echo(r, w):\n"
       "        w.write((await r.readline()).upper()); await w.drain(); w.close()\n"
       "    srv = await asyncio.start_server(echo, '127.0.0.1', 0)\n"
       "    port = srv.sockets[0].getsockname()[1]\n"
       "    async def ask(i):\n"
       "        r, w = await asyncio.open_connection('127.0.0.1', port)\n"
       "        w.write(b'x%d\\n' % i); await w.drain()\n"
       "        line = await r.readline(); w.close(); return line\n"
       "    got = await asyncio.gather(*(ask(i) for i in range(12)))\n"
       "    print(len(got), got[11])\n"
       "asyncio.run(main())",
       "12 b'X11\\n'\n"},
      {"a threading server and 12 client threads",
       "import socket, socketserver, threading\n"
       "class Echo(socketserver.StreamRequestHandler):\n"
       "    def handle(self):\n"
       "        self.wfile.write(self.rfile.readline().upper())\n"
       "srv = socketserver.ThreadingTCPServer(('127.0.0.1', 0), Echo)\n"
       "threading.Thread(target=srv.serve_forever, daemon=True).start()\n"
       "got = []\n"
       "def ask(i):\n"
       "    with socket.create_connection(srv.server_address) as s:\n"
       "        s.sendall(b'y%d\\n' % i); got.append(s.makefile().readline())\n"
       "ts = [threading.Thread(target=ask, args=(i,)) for i in range(12)]\n"
       "for t in ts: t.start()\n"
       "for t in ts: t.join()\n"
       "srv.shutdown(); print(len(got), sorted(got)[0], end='')",
       "12 Y0\n"},
      {"a manager's dictionary shared by a pool",
       "import multiprocessing as mp\n"
       "def put(args):\n"
       "    d, i = args; d[i] = i * i\n"
       "if __name__ == '__main__':\n"
       "    with mp.Manager() as m, mp.Pool(8) as p:\n"
       "        d = m.dict(); p.map(put, [(d, i) for i in range(16)])\n"
       "        print(sum(d.values()))",
       "1240\n"},
      {"a listener and clients in 6 processes",
       "import multiprocessing as mp\n"
       "from multiprocessing.connection import Client, Listener\n"
       "def ask(address, i):\n"
       "    with Client(address, authkey=b'k') as c:\n"
       "        c.send(i); c.recv()\n"
       "if __name__ == '__main__':\n"
       "    with Listener(authkey=b'k') as l:\n"
       "        ps = [mp.Process(target=ask, args=(l.address, i)) for i in range(6)]\n"
       "        for p in ps: p.start()\n"
       "        total = 0\n"
       "        for _ in ps:\n"
       "            with l.accept() as c:\n"
       "                total += c.recv(); c.send('ok')\n"
       "        for p in ps: p.join()\n"
       "    print(total, [p.exitcode for p in ps].count(0))",
       "15 6\n"},
      // Asking for a buffer size, as tutorials do, succeeds; the size stays the sandbox's.
      {"socket buffer sizes asked for",
       "import socket\n"
       "s = socket.socket()\n"
       "size = s.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)\n"
       "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)\n"
       "s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)\n"
       "s.setsockopt(socket.SOL_SOCKET, 33, 1 << 20)  # SO_RCVBUFFORCE\n"
       "print(s.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF) == size)",
       "True\n"},
  };
  BothPaths paths;
  for (const auto& c : cases) {
    paths.on_both(c.what, c.code, [&](const PythonRunResult& r) {
      EXPECT_EQ(r.stdout_text, c.out) << r.stderr_text;
      EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
      EXPECT_FALSE(r.timed_out);
    });
  }
}

// A program that meets a bound of the call is told which one, whichever path runs it.
TEST(RunPython, TheBoundAProgramMetIsNamed) {
  const std::string task_limit =
      "a run may hold at most 40 processes and threads at once, each thread counting as a "
      "process does (a multiprocessing queue starts one in every process that puts on it)";
  struct Case {
    const char* what;
    const char* code;
    std::string note;
    std::optional<int> exit = 1;
  } cases[] = {
      {"threads past the task limit",
       "import threading\nhold = threading.Event()\n"
       "while True:\n    threading.Thread(target=hold.wait, daemon=True).start()",
       "[code runner] A thread could not start: " + task_limit +
           ", and each process 384 MiB of address space, its threads' stacks included.\n"},
      {"processes past the task limit",
       "import os, time\n"
       "while True:\n    if os.fork() == 0:\n        time.sleep(30); os._exit(0)",
       "[code runner] A process could not start: " + task_limit + ".\n"},
      // Each worker's put starts its queue's feeder thread: 20 workers take 40 tasks.
      {"processes that each put on a queue",
       "import multiprocessing as mp, queue, sys\n"
       "def put(q, go, i):\n"
       "    q.put(i)\n"
       "    go.wait(20)\n"
       "if __name__ == '__main__':\n"
       "    q, go = mp.Queue(), mp.Event()\n"
       "    ps = [mp.Process(target=put, args=(q, go, i)) for i in range(20)]\n"
       "    for p in ps: p.start()\n"
       "    got = 0\n"
       "    while got + sum(1 for p in ps if p.exitcode) < len(ps):\n"
       "        try:\n"
       "            q.get(timeout=0.1); got += 1\n"
       "        except queue.Empty:\n"
       "            pass\n"
       "    go.set()\n"
       "    for p in ps: p.join()\n"
       "    sys.exit(0 if got == len(ps) else 1)",
       task_limit},
      {"a file past the file-size limit",
       "with open('sparse', 'wb') as f:\n    f.seek(65 << 20)\n    f.write(b'x')\n    f.flush()",
       "[code runner] A file reached the file-size limit: one file may hold 64 MiB.\n"},
      {"the run directory full",
       "with open('full', 'wb') as f:\n    while True:\n        f.write(b'x' * (1 << 20))",
       "[code runner] The run directory was full: a run's files may hold 64 MiB in all.\n"},
      {"/dev/shm full by a write",
       "with open('/dev/shm/full', 'wb') as f:\n    while True:\n        f.write(b'x' * (1 << 20))",
       "[code runner] The shared memory directory was full: a run's shared memory (/dev/shm) "
       "may hold 32 MiB in all.\n"},
      // The segment is mapped: the page that finds no room kills the process with SIGBUS, and
      // the resource tracker may remove the segment before the sandbox ends.
      {"/dev/shm full through shared memory",
       "from multiprocessing import shared_memory\n"
       "shm = shared_memory.SharedMemory(create=True, size=48 << 20)\n"
       "shm.buf[:] = b'x' * (48 << 20)",
       "a run's shared memory (/dev/shm) may hold 32 MiB in all.\n", std::nullopt},
  };
  BothPaths paths;
  for (const auto& c : cases) {
    paths.on_both(c.what, c.code, [&](const PythonRunResult& r) {
      EXPECT_EQ(r.exit_code, c.exit) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find(c.note), std::string::npos) << r.stderr_text;
    });
  }
}

// What a program printed is shown, whichever path runs it: bytes that are not UTF-8 as U+FFFD
// with a note, and what was printed before the time limit killed it.
TEST(RunPython, WhatAProgramPrintedIsShownAsFarAsItCan) {
  const std::string kept_out =
      "[code runner] The program's standard output was not valid UTF-8: each invalid sequence in "
      "it is shown as \uFFFD.\n";
  const std::string kept_err =
      "[code runner] The program's standard error was not valid UTF-8: each invalid sequence in "
      "it is shown as \uFFFD.\n";
  struct Case {
    const char* what;
    const char* code;
    std::string out;
    std::string err_start, note;
    std::optional<int> exit = 0;
    std::string also = "";  // in the error output too
  } cases[] = {
      {"a byte that is never UTF-8", "import sys; sys.stdout.buffer.write(b'a\\xffb')", "a\uFFFDb",
       "", kept_out},
      {"a sequence cut at the end", "import sys; sys.stdout.buffer.write(b'ok \\xe2\\x82')",
       "ok \uFFFD", "", kept_out},
      {"a file name with surrogate escapes", "import os; print(os.fsdecode(b'report-\\xff.txt'))",
       "report-\uFFFD.txt\n", "", kept_out},
      {"an error output with its traceback",
       "import sys\nsys.stderr.buffer.write(b'\\xff\\n'); sys.stderr.flush()\nraise "
       "ValueError('boom')",
       "", "\uFFFD\nTraceback", kept_err, 1, "ValueError: boom"},
  };
  BothPaths paths;
  for (const auto& c : cases) {
    paths.on_both(c.what, c.code, [&](const PythonRunResult& r) {
      EXPECT_EQ(r.exit_code, c.exit) << r.stderr_text;
      EXPECT_EQ(r.stdout_text, c.out);
      EXPECT_EQ(r.stderr_text.rfind(c.err_start, 0), 0u) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find(c.note), std::string::npos) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find(c.also), std::string::npos) << r.stderr_text;
    });
  }
  // Printed at once, then killed at the limit: the interpreter held none of it back.
  paths.on_both(
      "printed before the time limit",
      "import sys, time\nprint('before the limit')\nsys.stdout.write('no line end')\n"
      "time.sleep(60)",
      [](const PythonRunResult& r) {
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.stdout_text, "before the limit\nno line end");
      },
      {}, 5000);
}

// A worker that fills /dev/shm dies by SIGBUS while the program ends well, and the segment is
// gone by the end: that it was full is seen while the program runs.
TEST(RunPython, SharedMemoryFullWhileTheProgramRanIsNamed) {
  BothPaths paths;
  paths.on_both(
      "a worker killed by a full /dev/shm",
      "import multiprocessing as mp, time\n"
      "from multiprocessing import resource_tracker, shared_memory\n"
      "def fill():\n"
      "    shm = shared_memory.SharedMemory(name='fill', create=True, size=40 << 20)\n"
      "    shm.buf[:] = b'x' * (40 << 20)\n"
      "if __name__ == '__main__':\n"
      "    resource_tracker.ensure_running()  # so the segment outlives the worker\n"
      "    p = mp.Process(target=fill)\n"
      "    p.start(); p.join()\n"
      "    print('worker exit code', p.exitcode)\n"
      "    time.sleep(1)  # full meanwhile\n"
      "    shared_memory.SharedMemory(name='fill').unlink()",
      [](const PythonRunResult& r) {
        EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
        EXPECT_EQ(r.stdout_text, "worker exit code -7\n");
        EXPECT_NE(r.stderr_text.find("[code runner] The shared memory directory was full: a run's "
                                     "shared memory (/dev/shm) may hold 32 MiB in all.\n"),
                  std::string::npos)
            << r.stderr_text;
      });
}

// A program that fills every descriptor it may open, in as many processes as it may start,
// with sockets that hold what nobody will read: listeners whose waiting connections' clients
// sent until they would block and closed, datagram receivers whose senders did the same, pair
// ends whose peers did. Each process stops at its share of CAP. Follows kInEveryProcess; prints
// the processes, the sockets they kept and the bytes those took in.
constexpr const char* kSocketHolder = R"py(
import select, socket
def send_all(s, cap):
    # The largest pieces the socket takes without waiting, then smaller ones: a datagram may be
    # nearly a whole buffer, and one more may start before the sender waits.
    s.setblocking(False)
    buf = s.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)
    held = 0
    for size in [buf - 8192, buf - 32] + [buf >> k for k in range(1, 9)]:
        try:
            while held < cap:
                held += s.send(b"x" * max(size, 512))
        except OSError:
            pass
    return held
def connect(family, kind, address):
    c = socket.socket(family, kind)
    c.setblocking(False)
    try:
        c.connect(address)
    except BlockingIOError:
        if family == socket.AF_UNIX:  # its queue is full
            c.close()
            return None
    if family == socket.AF_INET:
        # A connection the listener has no room for is never made.
        if not select.select([], [c], [], 0.05)[1] or c.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
            c.close()
            return None
    return c
def listener(family, kind, cap):
    l = socket.socket(family, kind)
    l.bind(("127.0.0.1", 0) if family == socket.AF_INET else "")
    l.listen(4096)
    held = 0
    for _ in range(200):
        c = connect(family, kind, l.getsockname())
        if c is None:
            break
        held += send_all(c, cap - held)
        c.close()
        if held >= cap:
            break
    return l, held
def receiver(cap):
    r = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    r.bind("")
    held = 0
    for _ in range(200):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.setblocking(False)
        try:
            sent = s.sendto(b"x" * (s.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF) - 32), r.getsockname())
        except BlockingIOError:
            sent = 0  # its queue is full
        s.close()
        held += sent
        if not sent or held >= cap:
            break
    return r, held
def pair_end(kind, cap):
    a, b = socket.socketpair(socket.AF_UNIX, kind)
    held = send_all(a, cap)
    a.close()
    return b, held
def accepted_end(cap):
    # The one socket the kernel makes at its own size: a connection the listener accepted.
    l = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    l.bind("")
    l.listen(1)
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(l.getsockname())
    a, _ = l.accept()
    l.close()
    held = send_all(a, cap)
    a.close()
    return c, held
def fill(cap):
    kept, held = [], 0
    while held < cap:
        try:
            if KIND == "unix stream listeners":
                s, n = listener(socket.AF_UNIX, socket.SOCK_STREAM, cap - held)
            elif KIND == "unix seqpacket listeners":
                s, n = listener(socket.AF_UNIX, socket.SOCK_SEQPACKET, cap - held)
            elif KIND == "TCP listeners":
                s, n = listener(socket.AF_INET, socket.SOCK_STREAM, cap - held)
            elif KIND == "datagram receivers":
                s, n = receiver(cap - held)
            elif KIND == "accepted connections":
                s, n = accepted_end(cap - held)
            else:
                s, n = pair_end((socket.SOCK_STREAM, socket.SOCK_DGRAM, socket.SOCK_SEQPACKET)[len(kept) % 3], cap - held)
        except OSError:
            break  # no descriptor left
        kept.append(s)
        held += n
    return kept, held
kept = []
def work():
    sockets, held = fill(CAP // TASKS)
    kept.append(sockets)
    return held, len(sockets)
numbers = in_every_process(work, TASKS)
print(len(numbers), sum(n[1] for n in numbers), sum(n[0] for n in numbers))
)py";

// The host's memory counters a run's sockets move, sampled while a run goes on: the pages of
// the TCP memory every TCP socket of the machine shares, at their highest, and the memory
// available, at its lowest.
class HostMemoryWatch {
 public:
  HostMemoryWatch() : base_tcp_(tcp_pages()), base_available_(available()) {
    peak_tcp_ = base_tcp_;
    low_available_ = base_available_;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        peak_tcp_ = std::max(peak_tcp_, tcp_pages());
        low_available_ = std::min(low_available_, available());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~HostMemoryWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Bytes, once stopped.
  std::uint64_t tcp_rise() const { return (peak_tcp_ - std::min(peak_tcp_, base_tcp_)) * 4096; }
  std::uint64_t available_drop() const {
    return (base_available_ - std::min(base_available_, low_available_)) << 10;
  }
  // The host's TCP memory limit (the third figure of net.ipv4.tcp_mem), in bytes.
  static std::uint64_t tcp_limit() {
    std::istringstream in(testing::slurp("/proc/sys/net/ipv4/tcp_mem"));
    std::uint64_t low = 0, pressure = 0, high = 0;
    in >> low >> pressure >> high;
    return high * 4096;
  }

 private:
  static std::uint64_t tcp_pages() {
    const std::string text = testing::slurp("/proc/net/sockstat");
    const std::size_t at = text.find(" mem ", text.find("TCP:"));
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 5));
  }
  static std::uint64_t available() {  // KiB
    const std::string text = testing::slurp("/proc/meminfo");
    const std::size_t at = text.find("MemAvailable:");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 13));
  }
  const std::uint64_t base_tcp_, base_available_;
  std::uint64_t peak_tcp_ = 0, low_available_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a run's sockets may hold is the stated figure whatever kind of socket holds it, cold and
// through the spare, and the host's TCP memory stays far from its limit. The TCP program stops
// at a quarter beyond its figure, so that a bound that does not hold shows without taking the
// host's TCP memory.
TEST(RunPython, WhatARunsSocketsHoldStaysWithinTheStatedFigure) {
  const std::uint64_t tcp_limit = HostMemoryWatch::tcp_limit();
  BothPaths paths;
  for (const char* kind : {"unix stream listeners", "unix seqpacket listeners", "TCP listeners",
                           "datagram receivers", "socket pairs", "accepted connections"}) {
    const bool tcp = std::string(kind) == "TCP listeners";
    const bool accepted = std::string(kind) == "accepted connections";
    const std::uint64_t figure = tcp ? kSandboxTcpMemory : kSandboxSocketMemory;
    // Those programs fill every descriptor well below the AF_UNIX figure; should the bound not
    // hold, they stop at 1.5 GiB, which is all a test machine may spare.
    const std::uint64_t cap = tcp ? figure + figure / 4 : std::uint64_t{3} << 29;
    const std::string code = "KIND, CAP, TASKS = \"" + std::string(kind) + "\", " +
                             std::to_string(cap) + ", " + std::to_string(kSandboxTaskLimit) + "\n" +
                             kInEveryProcess + kSocketHolder;
    std::optional<HostMemoryWatch> watch;
    paths.on_both(
        kind, code,
        [&](const PythonRunResult& r) {
          watch->stop();
          ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
          std::istringstream report(r.stdout_text);
          std::uint64_t processes = 0, holders = 0, held = 0;
          report >> processes >> holders >> held;
          SCOPED_TRACE(std::to_string(processes) + " processes, " + std::to_string(holders) +
                       " sockets, " + std::to_string(held >> 20) + " MiB taken in; host TCP +" +
                       std::to_string(watch->tcp_rise() >> 20) + " MiB, available -" +
                       std::to_string(watch->available_drop() >> 20) + " MiB");
          EXPECT_EQ(processes, kSandboxTaskLimit - 1) << "all but the init";
          EXPECT_LE(held, figure);
          EXPECT_LE(held, holders * kSandboxHolderMost) << "one socket's most";
          EXPECT_LE(watch->tcp_rise(), kSandboxTcpMemory);
          EXPECT_LE(watch->tcp_rise(), tcp_limit / 4) << "the host's TCP limit: " << tcp_limit;
          // Each socket held what it could: the program filled the bound, not less.
          EXPECT_GE(holders, processes * kSandboxOpenFiles / 2) << "most descriptors hold one";
          if (tcp) {
            EXPECT_GE(held, holders * kSandboxSocketBuffer);
            EXPECT_GE(watch->tcp_rise(), held / 2);
          } else if (accepted) {
            EXPECT_GE(held, holders * kHostSocketBuffer / 2);
          } else {
            EXPECT_GE(held, holders * kSandboxUnixBuffer / 2);
          }
        },
        [&] { watch.emplace(); },
        // Forty processes filling their descriptors on one loaded core: the longest a run may be.
        kMaxTimeoutMs);
  }
}

// Every AF_UNIX socket and pair end a program makes, through Python or the C library, sends
// through a buffer of the sandbox's size, which the program cannot change, and keeps the
// flags and the errors of the call it made; only a connection a listener accepted has the
// kernel's default.
TEST(RunPython, AUnixSocketsSendBufferIsTheSandboxs) {
  const std::string code = R"py(
import ctypes, os, socket
size = lambda s: s.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)
a = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
a.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
d = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_NONBLOCK)
p, q = socket.socketpair()
print([size(s) for s in (a, d, p, q)], d.getblocking(), a.get_inheritable(), p.get_inheritable())
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET, 0)
ends = (ctypes.c_int * 2)(-1, -1)
made = libc.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM, 0, ends)
inheritable = os.get_inheritable(fd), os.get_inheritable(ends[1])
seq = socket.socket(fileno=fd)
pair = [socket.socket(fileno=e) for e in ends]
pair[0].send(b"through the pair")
print(made, [size(s) for s in (seq, *pair)], *inheritable, pair[1].recv(100))
l = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
l.bind("")
l.listen(1)
c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
c.connect(l.getsockname())
print(size(l.accept()[0]) == int(open("/proc/sys/net/core/wmem_default").read()))
for args in [(socket.AF_UNIX, socket.SOCK_STREAM, 99), (socket.AF_UNIX, 12345)]:
    try:
        socket.socket(*args)
    except OSError as e:
        print(e.errno)
)py";
  const std::string buffer = std::to_string(kSandboxUnixBuffer);
  const std::string sizes = "[" + buffer + ", " + buffer + ", " + buffer + ", " + buffer + "]";
  BothPaths paths;
  paths.on_both("AF_UNIX sockets", code, [&](const PythonRunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, sizes + " False False False\n0 " + sizes.substr(0, sizes.rfind(',')) +
                                 "] True True b'through the pair'\nTrue\n" +
                                 std::to_string(EPROTONOSUPPORT) + "\n" + std::to_string(EINVAL) +
                                 "\n")
        << r.stderr_text;
  });
}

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
  for (pid_t child : testing::children_of(app)) {
    if (testing::slurp("/proc/" + std::to_string(child) + "/comm") != "bwrap\n") {
      makers.push_back(platform::pidfd_open(child));
    }
  }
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

class InterpreterLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bml-lookup-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(InterpreterLookup, FallsBackToPythonThenReportsNone) {
  RunnerOptions only_dir{dir_.string()};
  auto none = run_python({"print(1)", std::nullopt, std::nullopt}, only_dir);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(none.error().inner(), kNoInterpreterText);

  // A working interpreter outside the system directories cannot run in the sandbox: it is
  // named in the refusal instead.
  {
    std::ofstream outside(dir_ / "python3");
    outside << "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n";
  }
  fs::permissions(dir_ / "python3", fs::perms::owner_all);
  auto elsewhere = run_python({"print(1)", std::nullopt, std::nullopt}, only_dir);
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().kind(), ErrorKind::NotFound);
  EXPECT_NE(elsewhere.error().inner().find((dir_ / "python3").string() + ", lies outside"),
            std::string::npos)
      << elsewhere.error().inner();

  // A "python3" that fails its probe is passed over.
  fs::remove(dir_ / "python3");
  fs::create_symlink("/usr/bin/false", dir_ / "python3");
  const char* real = std::getenv("BML_TEST_PYTHON");
  fs::create_symlink(real != nullptr ? real : "/usr/bin/python3", dir_ / "python");
  auto fallback = run_python({"print(2)", std::nullopt, std::nullopt}, only_dir);
  ASSERT_TRUE(fallback.ok()) << fallback.error().message();
  EXPECT_EQ(fallback->interpreter, "python");
  EXPECT_EQ(fallback->stdout_text, "2\n");
}

TEST(RunPythonJson, KeepsTheDeclaredKeyOrder) {
  PythonRunResult r{"a", "b", std::nullopt, true, 12, "python3"};
  EXPECT_EQ(
      to_json(r).dump(),
      R"({"stdout":"a","stderr":"b","exitCode":null,"timedOut":true,"durationMs":12,"interpreter":"python3"})");
}

}  // namespace
}  // namespace bml::runner
