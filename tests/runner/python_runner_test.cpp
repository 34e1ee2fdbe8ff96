// The code runner's calls as a program sees them: how it ended, its input and output, its time
// limit, its private directory and limits, concurrent calls, ordinary programs on both paths.
#include "runner/python_runner.h"
#include "runner/sandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/run_test_support.h"

namespace bml::runner {
namespace {

namespace fs = std::filesystem;

using testing::BothPaths;
using testing::CpuAffinity;
using testing::kSystemPython;
using testing::run_ok;

// Lengths are built from kOutputLimit, so the table keeps its meaning if the limit moves. It
// covers a text of just the limit, one byte more, and characters of two and three bytes that end
// at the limit or cross it. The rule is that a character crossing the limit is dropped whole,
// never split.
TEST(TruncateOutput, CutsOnACharacterBoundaryAndMarksTheCut) {
  const std::string e_acute = "\xC3\xA9";
  // With L for kOutputLimit: L-2 letters and a 2-byte character make exactly L bytes and stay
  // whole. L-1 letters and the same character make L+1, with the character at bytes L-1 and L, so
  // L-1 bytes are kept. L-2 letters and a 3-byte character followed by 'b' make L+2, with the
  // character across the limit, so L-2 are kept.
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
    // Uncut text must come back byte for byte. A marker added at exactly the limit would claim a
    // loss that did not happen.
    if (c.kept == std::string::npos) {
      EXPECT_EQ(out, c.in);
    } else {
      EXPECT_EQ(out, c.in.substr(0, c.kept) + std::string(kTruncationMarker));
      // The marker is added on top of the kept bytes, not fitted inside the limit. The upper bound
      // is 32768 + 23 = 32791. The lower one is three bytes less, the most that can be lost to a
      // 4-byte character crossing the limit.
      EXPECT_GE(out.size(), 32788u);
      EXPECT_LE(out.size(), 32791u);
    }
  }
  // The bounds in the loop count on this length, so a reworded marker must come with new numbers
  // there.
  EXPECT_EQ(kTruncationMarker.size(), 23u);
}

// An absent limit and a limit of zero are different requests: the first becomes the default, the
// second stays zero. A larger request is lowered to the cap without an error, and values up to the
// cap pass unchanged.
TEST(TimeLimit, DefaultsToTenSecondsAndIsCappedAtThirty) {
  EXPECT_EQ(effective_timeout_ms(std::nullopt), 10000u);
  EXPECT_EQ(effective_timeout_ms(60000), 30000u);
  EXPECT_EQ(effective_timeout_ms(30000), 30000u);
  // The zero-limit run in AnEndlessLoopTimesOut relies on this: were zero read as "not given", its
  // five-second sleep would end normally under the ten-second default.
  EXPECT_EQ(effective_timeout_ms(0), 0u);
  EXPECT_EQ(effective_timeout_ms(1234), 1234u);
}

// An exit code is present when the program exited by itself and absent when a signal ended it.
// That absence alone does not mean a timeout, so the SIGKILL case also has to show timed_out as
// false.
TEST(RunPython, ReportsHowTheProgramEnded) {
  struct Case {
    const char* code;
    // Both texts are compared whole. In the last case the two invalid bytes become two replacement
    // characters, and the note begins on a line of its own although the program wrote no line end.
    // The note goes to the error output, so standard output stays "ok".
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
  // A traceback also holds file and line details, so this looks for the exception's own line
  // instead of comparing the whole text. An uncaught exception gives Python's exit code 1.
  auto failing = run_ok("raise ValueError('boom')");
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_NE(failing.stderr_text.find("ValueError: boom"), std::string::npos);
}

// Two input() calls must each get their own line, which shows that line ends arrive unchanged.
TEST(RunPython, StdinReachesInput) {
  auto r = run_ok("a = input(); b = input(); print(a + '|' + b)", "first\nsecond\n");
  EXPECT_EQ(r.stdout_text, "first|second\n");
  // Text that is not a program is data, never code.
  auto data = run_ok("import sys; print(len(sys.stdin.read()))", "import os; os._exit(9)");
  // Had the input been executed, the exit code would be 9 and nothing would be printed. Instead
  // the program counts it as 22 characters: 10 for "import os;", one space, and 11 for
  // "os._exit(9)".
  EXPECT_EQ(data.exit_code, 0);
  EXPECT_EQ(data.stdout_text, "22\n");
}

// The program writes 200000 bytes to each output before it reads any of its 300000 bytes of input.
// Each amount is more than a Linux pipe holds by default (65536 bytes), so a runner that served
// one stream to its end before turning to the others would leave both sides blocked until the time
// limit.
TEST(RunPython, LargeOutputEndsNormallyAndIsCut) {
  auto r = run_ok(
      "import sys\nsys.stdout.write('x' * 200000)\nsys.stderr.write('y' * 200000)\n"
      "data = sys.stdin.read()\nprint(len(data), file=sys.stderr)",
      std::string(300000, 'z'));
  // A deadlock between the pipes would show here first. Reaching the output limit must not end the
  // program either: it has to be read to the end, with the excess dropped, for it to exit with 0.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, std::string(kOutputLimit, 'x') + std::string(kTruncationMarker));
  // The length the program prints last comes after 200000 other bytes, so it falls in the part cut
  // away and is not checked here.
  EXPECT_EQ(r.stderr_text, std::string(kOutputLimit, 'y') + std::string(kTruncationMarker));
}

// The program prints 20000 characters of 3 bytes, 60000 bytes in all, so the cut falls well inside
// the text. If the bytes kept while reading ended in a partial character, a later UTF-8 check
// could take that for the program's own invalid output and add a replacement character.
TEST(RunPython, MultiByteTextCutBeyondTheKeptBytesStaysValid) {
  // 3-byte characters: the cut falls before the character that straddles the limit.
  auto r = run_ok("import sys; sys.stdout.write('\\u2026' * 20000)");
  // Integer division rounds down to whole characters: 32768 / 3 is 10922, so 32766 bytes are kept
  // and the two left over are dropped.
  const std::size_t whole = (kOutputLimit / 3) * 3;
  std::string expected;
  for (std::size_t i = 0; i < whole / 3; ++i) expected += "\xE2\x80\xA6";
  EXPECT_EQ(r.stdout_text, expected + std::string(kTruncationMarker));
}

// The loop never gives up the CPU, so the call can end only by the runner's limit. A timed-out run
// has no exit code, whatever way the process was finally stopped.
TEST(RunPython, AnEndlessLoopTimesOut) {
  auto r = run_ok("while True: pass", std::nullopt, 300);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, std::nullopt);
  // The lower bound shows that the program was given its full time. The upper one is loose on
  // purpose, since starting and stopping processes takes time that varies with the load of the
  // machine.
  EXPECT_GE(r.duration_ms, 300u);
  EXPECT_LT(r.duration_ms, kDefaultTimeoutMs);  // the requested limit, not the default
  // A limit of zero is a valid request: the call still returns a result, marked as timed out, and
  // not an error.
  auto zero = run_ok("import time; time.sleep(5)", std::nullopt, 0);
  EXPECT_TRUE(zero.timed_out);
}

TEST(RunPython, AGrandchildNeitherHangsTheCallNorSurvivesIt) {
  // What survives the call is checked from the host in sandbox_test.cpp; here the call itself
  // must not wait for the grandchild.
  const auto t0 = std::chrono::steady_clock::now();
  // The child inherits the program's standard output and keeps it open for 100 seconds. A runner
  // that read until the end of the pipe would therefore wait long after the program itself had
  // exited. The longest limit is asked for so that a call held by the child is clearly told from
  // one that returned at once.
  auto r = run_ok("import subprocess\np = subprocess.Popen(['sleep', '100'])\nprint('started')",
                  std::nullopt, kMaxTimeoutMs);
  const auto took = std::chrono::steady_clock::now() - t0;
  // A call held by the grandchild would last until its deadline, the longest there is.
  EXPECT_LT(took, std::chrono::milliseconds(kMaxTimeoutMs));
  // The exit code and text are those of the program itself; the child that was still running
  // changes neither.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "started\n");
}

// setsid puts the shell in a new session and so in a new process group, where a signal sent to the
// program's group does not reach it. It still holds the inherited output and writes without pause,
// so waiting for the pipe to close or to fall silent would not end the call.
TEST(RunPython, AWriterThatLeftTheGroupCannotHoldTheCallPastTheDeadline) {
  const auto t0 = std::chrono::steady_clock::now();
  // The flush matters: it puts "started" in the pipe before the writer exists. Without it the text
  // would stay in Python's buffer until exit and could land among the writer's lines.
  auto r = run_ok(
      "import subprocess\n"
      "print('started', flush=True)\n"
      "subprocess.Popen(['setsid', 'sh', '-c', 'while :; do echo x; done'])",
      std::nullopt, 1000);
  // The writer never stops: a call it held would never end. The bound is a hang guard.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  // The program ended by itself right after starting the writer, so its own exit code is reported
  // even though output was still coming in.
  EXPECT_EQ(r.exit_code, 0);
  // Only the start is compared, because how many "x" lines follow depends on timing. rfind with
  // position 0 tests for a prefix without searching the rest.
  EXPECT_EQ(r.stdout_text.rfind("started\n", 0), 0u);
}

// The variable is set in this process before the call, so that a child which inherited the
// environment would show it. It is removed right after the run so that later tests do not see it.
TEST(RunPython, RunsInAPrivateDirectoryWithAScrubbedEnvironmentAndLimits) {
  ::setenv("BML_TEST_SECRET_TOKEN", "sk-should-not-leak", 1);
  // Each print gives one line, and the reads below take the lines in the same order. A print added
  // or moved here needs the same change there, or the later values are compared with the wrong
  // limits.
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
  // If the program failed part way, the remaining getline calls leave their strings empty and the
  // comparisons below fail, instead of reading stale values.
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
  // The directory is open to its owner alone, and the program file can be read and written by the
  // owner alone.
  EXPECT_EQ(modes, "0o700 0o600");
  EXPECT_EQ(env.find("BML_TEST_SECRET_TOKEN"), std::string::npos) << env;
  // The name was looked for in the list of variables; the value is looked for in the whole output,
  // so it would also be found under another name.
  EXPECT_EQ(r.stdout_text.find("sk-should-not-leak"), std::string::npos);
  // Only what the runner sets comes from here.
  for (const char* key : {"'HOME'", "'LANG'", "'LOGNAME'", "'PATH'", "'USER'"})
    EXPECT_NE(env.find(key), std::string::npos);
  // These are the runner's business, not the program's: the test requires that neither is handed
  // on.
  for (const char* key : {"'TERM'", "'SSL_CERT_FILE'"}) EXPECT_EQ(env.find(key), std::string::npos);
  EXPECT_EQ(home, "True");
  // The CPU limit is in whole seconds and follows the call's time limit: 2000 ms gives 3, one
  // second above the time allowed. A busy program therefore meets the runner's time limit first
  // and is reported as timed out, not as killed for its CPU use.
  EXPECT_EQ(cpu, "3");
  // These are compared with the sandbox's own constants, so changing a limit needs no change here.
  // The program reads the soft limit, the first of the pair getrlimit returns.
  EXPECT_EQ(as, std::to_string(kSandboxAddressSpace));
  EXPECT_EQ(fsize, std::to_string(kSandboxFileSize));
  EXPECT_EQ(nofile, std::to_string(kSandboxOpenFiles));
  EXPECT_EQ(nproc, std::to_string(kSandboxTaskRlimit));
  // The host's time zone, for the time functions.
  if (fs::exists("/etc/localtime")) {
    // Both sides resolve links, so the name of the zone has to match as well as the file being
    // readable. "TZif" is the signature that opens a compiled time zone file; finding it shows
    // real content behind the path. A host without the file is not held to this.
    EXPECT_EQ(zone, fs::canonical("/etc/localtime").string() + " b'TZif'") << r.stderr_text;
  }
  // The directory's name is checked first: without a real path from the program, its absence on
  // the host would prove nothing.
  EXPECT_EQ(cwd.rfind("/tmp/bml-run-", 0), 0u) << cwd;
  EXPECT_FALSE(fs::exists(cwd)) << "the run directory exists only inside the sandbox";
}

// Each call gets a different number and must return seven times that number, so results swapped
// between calls would show. The sleep of 0.2 s keeps the calls running side by side.
TEST(RunPython, ConcurrentCallsStayIndependent) {
  constexpr int kCalls = 4;
  // One-shot calls, and calls of one runner, whose spare only one of them can take.
  PythonRunner runner(kSystemPython);
  // The first run and the wait put the runner in a known state, with a spare ready. The concurrent
  // calls then include one that can take it and others that must manage without.
  ASSERT_TRUE(runner.run({"print(0)", std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(runner.await_spare(std::chrono::seconds(30)));
  // The null pointer stands for one-shot calls through run_python; the second round repeats the
  // same work on the shared runner.
  for (PythonRunner* shared : {static_cast<PythonRunner*>(nullptr), &runner}) {
    // Sized before any thread starts, so the vector never moves while threads hold a reference to
    // it. Each thread writes only its own element, which is why no lock is needed.
    std::vector<PythonRunResult> results(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([i, shared, &results] {
        PythonRunRequest request{"import time\nn = int(input())\ntime.sleep(0.2)\nprint(n * 7)",
                                 std::to_string(i), std::nullopt};
        auto r = shared != nullptr ? shared->run(request) : run_python(request, kSystemPython);
        // A failed call leaves its result empty, and the comparison after the join reports it:
        // even call 0 must print "0" and a line end.
        if (r.ok()) results[i] = *r;
      });
    }
    // The results may be read only once every writer has finished.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(results[i].stdout_text, std::to_string(i * 7) + "\n") << (shared ? "runner" : "");
    }
  }
}

// Programs of the kind a model writes for an exercise, which only the sandbox could fail.
TEST(RunPython, OrdinaryProgramsRunColdAndThroughTheSpare) {
  // Fewer CPUs than the machine's, so that what the sandbox shows is what the call may use.
  CpuAffinity cpus(3);
  // The sandbox shows the CPUs this process may use, but no more than its own maximum. With 3 and
  // a maximum no lower, the program must print 3, and its thread pool must have 3 + 4 = 7 workers.
  // Python caps that default at 32, so the comparison in the program holds up to 28 CPUs.
  const std::string shown = std::to_string(std::min(cpus.count(), kSandboxMaxCpus));
  // The programs are written so that a partial success gives a different text. The pool over -50
  // to -1 must add up to 1275, the 16 squares in the shared dictionary to 1240, and the numbers 0
  // to 31 to 496. The barrier cases need all their threads alive together: with one thread short,
  // the wait ends in an error instead of an answer.
  struct Case {
    const char* what;
    // The output is compared whole, so programs whose parts finish in no fixed order sort or add
    // up what they gathered. The threading server prints the smallest of its 12 replies, "Y0",
    // whichever client was served first; that reply carries its own line end, hence the empty end
    // in its print.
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
      // What copies a file or sends one whole falls back to reading and writing, where the
      // calls that pass pages by reference are refused.
      {"a file copied with shutil",
       "import shutil\n"
       "with open('a.bin', 'wb') as f: f.write(bytes(range(256)) * 4096)\n"
       "shutil.copyfile('a.bin', 'b.bin'); shutil.copy('b.bin', 'c.bin')\n"
       "print(open('c.bin', 'rb').read() == open('a.bin', 'rb').read())",
       "True\n"},
      {"a file sent through a socket pair with socket.sendfile",
       "import socket, threading\n"
       "with open('a.bin', 'wb') as f: f.write(b'z' * (1 << 20))\n"
       "a, b = socket.socketpair()\n"
       "def send():\n"
       "    with open('a.bin', 'rb') as f: a.sendfile(f)\n"
       "    a.close()\n"
       "threading.Thread(target=send).start()\n"
       "got = 0\n"
       "while data := b.recv(65536):\n"
       "    got += len(data)\n"
       "print(got)",
       "1048576\n"},
      {"a file sent over loopback with asyncio's sendfile",
       "import asyncio, socket\n"
       "with open('a.bin', 'wb') as f: f.write(b'q' * (1 << 20))\n"
       "async def main():\n"
       "    done = asyncio.get_running_loop().create_future()\n"
       "    async def take(r, w):\n"
       "        done.set_result(len(await r.read())); w.close()\n"
       "    srv = await asyncio.start_server(take, '127.0.0.1', 0)\n"
       "    r, w = await asyncio.open_connection(*srv.sockets[0].getsockname())\n"
       "    with open('a.bin', 'rb') as f:\n"
       "        sent = await asyncio.get_running_loop().sendfile(w.transport, f)\n"
       "    w.close()\n"
       "    loop = asyncio.get_running_loop()\n"
       "    s = socket.socket(); s.setblocking(False)\n"
       "    await loop.sock_connect(s, srv.sockets[0].getsockname())\n"
       "    with open('a.bin', 'rb') as f:\n"
       "        also = await loop.sock_sendfile(s, f)\n"
       "    s.close()\n"
       "    print(sent, await done, also)\n"
       "asyncio.run(main())",
       "1048576 1048576 1048576\n"},
      // What the filter's list of allowed calls must hold for the standard library.
      {"threads with a lock, a condition, an event and a timer",
       "import threading\n"
       "lock, cond, done = threading.Lock(), threading.Condition(), threading.Event()\n"
       "count = [0]\n"
       "def add():\n"
       "    for _ in range(1000):\n"
       "        with lock: count[0] += 1\n"
       "    with cond: cond.notify_all()\n"
       "ts = [threading.Thread(target=add) for _ in range(8)]\n"
       "for t in ts: t.start()\n"
       "for t in ts: t.join()\n"
       "threading.Timer(0.01, done.set).start()\n"
       "print(count[0], done.wait(20), threading.local() is not None)",
       "8000 True True\n"},
      {"subprocess: a child's output, a shell pipeline and a timeout",
       "import subprocess, sys\n"
       "print(subprocess.run([sys.executable, '-c', 'print(6 * 7)'], capture_output=True,\n"
       "                     text=True, check=True).stdout, end='')\n"
       "print(subprocess.check_output('echo piped | tr a-z A-Z', shell=True, text=True), "
       "end='')\n"
       "try:\n"
       "    subprocess.run(['sleep', '5'], timeout=0.2)\n"
       "except subprocess.TimeoutExpired:\n"
       "    print('timed out')",
       "42\nPIPED\ntimed out\n"},
      {"multiprocessing with each start method",
       "import multiprocessing as mp\n"
       "def square(x):\n"
       "    return x * x\n"
       "def put(q):\n"
       "    q.put(mp.current_process().name)\n"
       "if __name__ == '__main__':\n"
       "    for method in ('fork', 'spawn', 'forkserver'):\n"
       "        ctx = mp.get_context(method)\n"
       "        with ctx.Pool(2) as p:\n"
       "            got = p.map(square, range(5))\n"
       "        q = ctx.Queue()\n"
       "        w = ctx.Process(target=put, args=(q,), name='w-' + method); w.start()\n"
       "        print(method, got, q.get(timeout=20), w.join() or w.exitcode)",
       "fork [0, 1, 4, 9, 16] w-fork 0\nspawn [0, 1, 4, 9, 16] w-spawn 0\n"
       "forkserver [0, 1, 4, 9, 16] w-forkserver 0\n"},
      {"asyncio: tasks, sleeps, a subprocess, a thread and a queue",
       "import asyncio, sys\n"
       "async def main():\n"
       "    q = asyncio.Queue()\n"
       "    async def produce():\n"
       "        for i in range(3):\n"
       "            await asyncio.sleep(0.01); await q.put(i)\n"
       "    asyncio.create_task(produce())\n"
       "    got = [await asyncio.wait_for(q.get(), 20) for _ in range(3)]\n"
       "    p = await asyncio.create_subprocess_exec(sys.executable, '-c', 'print(1)',\n"
       "                                             stdout=asyncio.subprocess.PIPE)\n"
       "    out, _ = await p.communicate()\n"
       "    n = await asyncio.to_thread(sum, range(10))\n"
       "    print(got, out, p.returncode, n)\n"
       "asyncio.run(main())",
       "[0, 1, 2] b'1\\n' 0 45\n"},
      {"selectors over a pipe and a socket pair",
       "import os, selectors, socket\n"
       "sel = selectors.DefaultSelector()\n"
       "r, w = os.pipe(); a, b = socket.socketpair()\n"
       "sel.register(r, selectors.EVENT_READ, 'pipe'); sel.register(b, selectors.EVENT_READ, "
       "'pair')\n"
       "os.write(w, b'x'); a.send(b'y')\n"
       "seen = set()\n"
       "while len(seen) < 2:\n"
       "    seen |= {k.data for k, _ in sel.select(20)}\n"
       "print(type(sel).__name__, sorted(seen))",
       "EpollSelector ['pair', 'pipe']\n"},
      {"mmap of memory and of a file",
       "import mmap\n"
       "m = mmap.mmap(-1, 1 << 20); m[:5] = b'hello'; m.resize(2 << 20)\n"
       "with open('m.bin', 'wb') as f: f.write(b'\\0' * 8192)\n"
       "with open('m.bin', 'r+b') as f:\n"
       "    fm = mmap.mmap(f.fileno(), 0); fm[100:103] = b'abc'; fm.flush(); fm.close()\n"
       "print(m[:5], len(m), open('m.bin', 'rb').read()[100:103])",
       "b'hello' 2097152 b'abc'\n"},
      {"os.posix_spawn and os.posix_spawnp",
       "import os\n"
       "pid = os.posix_spawn('/bin/sh', ['sh', '-c', 'exit 3'], os.environ)\n"
       "a = os.waitpid(pid, 0)[1]\n"
       "pid = os.posix_spawnp('true', ['true'], os.environ)\n"
       "print(os.waitstatus_to_exitcode(a), os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))",
       "3 0\n"},
      {"time.sleep and signal.setitimer",
       "import signal, time\n"
       "fired = []\n"
       "signal.signal(signal.SIGALRM, lambda *a: fired.append(1))\n"
       "signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)\n"
       "start = time.monotonic()\n"
       "while len(fired) < 3:\n"
       "    time.sleep(0.05)\n"
       "signal.setitimer(signal.ITIMER_REAL, 0)\n"
       "print(time.monotonic() - start > 0, time.process_time() >= 0, time.time() > 0)",
       "True True True\n"},
      {"tempfile, zipfile and tarfile",
       "import os, tarfile, tempfile, zipfile\n"
       "with tempfile.TemporaryDirectory() as d:\n"
       "    with tempfile.NamedTemporaryFile('w', dir=d, delete=False) as f:\n"
       "        f.write('x' * 1000)\n"
       "    with zipfile.ZipFile(os.path.join(d, 'a.zip'), 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "        z.write(f.name, 'x.txt')\n"
       "    with tarfile.open(os.path.join(d, 'a.tar.gz'), 'w:gz') as t:\n"
       "        t.add(os.path.join(d, 'a.zip'), 'a.zip')\n"
       "    with tarfile.open(os.path.join(d, 'a.tar.gz')) as t:\n"
       "        t.extractall(os.path.join(d, 'out'))\n"
       "    with zipfile.ZipFile(os.path.join(d, 'out', 'a.zip')) as z:\n"
       "        print(len(z.read('x.txt')), os.path.exists(tempfile.gettempdir()))",
       "1000 True\n"},
      {"sqlite3 on a file, in WAL mode, and in memory",
       "import sqlite3\n"
       "db = sqlite3.connect('t.db')\n"
       "print(db.execute('pragma journal_mode=wal').fetchone()[0])\n"
       "db.execute('create table t(x)')\n"
       "db.executemany('insert into t values (?)', [(i,) for i in range(100)]); db.commit()\n"
       "other = sqlite3.connect('t.db')\n"
       "print(other.execute('select sum(x) from t').fetchone()[0],\n"
       "      sqlite3.connect(':memory:').execute('select 6 * 7').fetchone()[0])",
       "wal\n4950 42\n"},
      {"ctypes into the C library and libm",
       "import ctypes, ctypes.util, os\n"
       "libc = ctypes.CDLL(None)\n"
       "libm = ctypes.CDLL(ctypes.util.find_library('m'))\n"
       "libm.sqrt.restype = ctypes.c_double; libm.sqrt.argtypes = [ctypes.c_double]\n"
       "buf = ctypes.create_string_buffer(16)\n"
       "libc.snprintf(buf, 16, b'%d', 42)\n"
       "cb = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int)(lambda x: x + 1)\n"
       "print(libc.getpid() == os.getpid(), libm.sqrt(2.25), buf.value, cb(1))",
       "True 1.5 b'42' 2\n"},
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
  // One BothPaths serves the whole table, so later programs also run after earlier ones and would
  // show anything left behind by them.
  BothPaths paths;
  for (const auto& c : cases) {
    // The label names the failing program, since every case shares the same check.
    paths.on_both(c.what, c.code, [&](const PythonRunResult& r) {
      // The program's error output goes into the failure message: when the sandbox refuses
      // something, the Python traceback there says which operation it was.
      EXPECT_EQ(r.stdout_text, c.out) << r.stderr_text;
      // Checked beside the text because a program can print the right answer and still fail
      // afterwards, for example while shutting down its pool.
      EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
      EXPECT_FALSE(r.timed_out);
    });
  }
}

// What a program printed is shown, whichever path runs it: bytes that are not UTF-8 as U+FFFD
// with a note.
TEST(RunPython, WhatAProgramPrintedIsShownAsFarAsItCan) {
  // The note about standard output is itself delivered in the error output. Standard output then
  // holds nothing but the program's own text with its replacements.
  const std::string kept_out =
      "[code runner] The program's standard output was not valid UTF-8: each invalid sequence in "
      "it is shown as \uFFFD.\n";
  const std::string kept_err =
      "[code runner] The program's standard error was not valid UTF-8: each invalid sequence in "
      "it is shown as \uFFFD.\n";
  // The number of replacements follows the invalid sequences, not the bytes. The lone 0xFF gives
  // one, and the two bytes E2 82, the start of a 3-byte character cut short, also give one
  // together. The file name case needs a standard output that accepts escaped bytes: a strict one
  // would raise an encoding error in print and nothing would be shown.
  struct Case {
    const char* what;
    const char* code;
    std::string out;
    // An empty err_start matches any error output, so those cases rely on the note alone. The
    // traceback case needs the start too, to show that the replaced byte stays in its place ahead
    // of the traceback.
    std::string err_start, note;
    // The default serves the cases that end normally; the one that raises overrides it with 1.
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
      // A prefix test, since the traceback that follows contains details that are not fixed here.
      EXPECT_EQ(r.stderr_text.rfind(c.err_start, 0), 0u) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find(c.note), std::string::npos) << r.stderr_text;
      // With an empty string this passes at once, so cases without extra text need no branch.
      EXPECT_NE(r.stderr_text.find(c.also), std::string::npos) << r.stderr_text;
    });
  }
}

// Output is buffered as on the host, and what a program printed before its time limit is kept
// all the same: the limit interrupts it as Ctrl-C would, so that it unwinds (its finally blocks
// run) and the interpreter writes out what it held on its way out, its traceback on stderr.
TEST(RunPython, AtTheTimeLimitTheProgramIsInterruptedAndWritesOutWhatItHeld) {
  BothPaths paths;
  // Python shows False for both when its output is a pipe and no unbuffered mode was asked for.
  // The cases below depend on it: with unbuffered output they would pass without the interrupt
  // ever making the program write out its buffer.
  paths.on_both("buffered",
                "import sys; print(sys.stdout.write_through, sys.stdout.line_buffering)",
                [](const PythonRunResult& r) {
                  EXPECT_FALSE(r.timed_out);
                  EXPECT_EQ(r.stdout_text, "False False\n") << r.stderr_text;
                });
  // The numbers 0 to 999 with their line ends take 10 x 2 + 90 x 3 + 900 x 4 = 3890 bytes, below
  // Python's usual 8192-byte buffer. The whole text is therefore still inside the program when the
  // limit comes.
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += std::to_string(i) + "\n";
  // Each program would run far beyond the 3000 ms it is given, so whatever it prints at the end
  // comes from the interrupt. The three cover a blocked call, a busy loop and a finally block that
  // prints after the interrupt.
  struct Case {
    const char* what;
    std::string code, out;
  } cases[] = {
      {"asleep, without a line end",
       "import sys, time\nprint('before the limit')\nsys.stdout.write('no line end')\n"
       "time.sleep(60)",
       "before the limit\nno line end"},
      // Less than a buffer's worth: none of it reaches the pipe before the end.
      {"busy, its output still in the buffer", "for i in range(1000): print(i)\nwhile True: pass",
       lines},
      {"unwound",
       "import time\ntry:\n    print('working')\n    time.sleep(60)\nfinally:\n"
       "    print('cleaned up')",
       "working\ncleaned up\n"},
  };
  for (const auto& c : cases) {
    paths.on_both(
        c.what, c.code,
        [&](const PythonRunResult& r) {
          // The program ends by itself once interrupted, yet the run still counts as timed out and
          // its own exit status is not reported. Callers can thus tell it from a program that
          // failed with an exception.
          EXPECT_TRUE(r.timed_out);
          EXPECT_EQ(r.exit_code, std::nullopt);
          EXPECT_EQ(r.stdout_text, c.out);
          // The leading line end makes this a whole last line of the traceback. Being at the very
          // end, it also shows that nothing is appended after it.
          const std::string_view end = "\nKeyboardInterrupt\n";
          // The length is compared first: for a shorter text the subtraction of unsigned sizes
          // would wrap round to a huge position, and compare would throw instead of the test
          // failing with its message.
          EXPECT_TRUE(r.stderr_text.size() >= end.size() &&
                      r.stderr_text.compare(r.stderr_text.size() - end.size(), end.size(), end) ==
                          0)
              << r.stderr_text;
        },
        {}, 3000);
  }
}

// A program that will not end at the interrupt, because it ignores it or prints on and on after
// it, is killed once its grace has passed, its output within the same bounds.
TEST(RunPython, AProgramThatWillNotEndAtTheInterruptIsKilledAfterItsGrace) {
  BothPaths paths;
  // With SIGINT ignored the sleep simply goes on. "flushed" is already in the pipe and must
  // survive the kill, while "held back" is still in Python's buffer, which a killed process never
  // writes out.
  paths.on_both(
      "ignored",
      "import signal, time\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\n"
      "print('flushed', flush=True)\nprint('held back')\ntime.sleep(60)",
      [](const PythonRunResult& r) {
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.exit_code, std::nullopt);
        // What it held back dies with it.
        EXPECT_EQ(r.stdout_text.rfind("flushed\n", 0), 0u) << r.stdout_text;
      },
      {}, 3000);
  // Catching the interrupt leaves the program running, now writing to both streams without end.
  // Eight blocks of 4096 bytes are exactly 32768, so from the ninth on each stream is over the
  // limit and must carry the marker.
  paths.on_both(
      "printing on after it",
      "import sys, time\ntry:\n    time.sleep(60)\nexcept KeyboardInterrupt:\n"
      "    while True:\n        sys.stdout.write('x' * 4096)\n        sys.stderr.write('y' * 4096)",
      [](const PythonRunResult& r) {
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.exit_code, std::nullopt);
        // Both streams have to be read during the grace: if one were left full, the program would
        // block on it and the other would stop growing too. No traceback appears in the error
        // output, because the program caught the interrupt.
        EXPECT_EQ(r.stdout_text, std::string(kOutputLimit, 'x') + std::string(kTruncationMarker));
        EXPECT_EQ(r.stderr_text, std::string(kOutputLimit, 'y') + std::string(kTruncationMarker));
      },
      {}, 3000);
}

// The comparison is made on the serialized text, because comparing parsed objects would not notice
// a change of order. A missing exit code must appear as null, not be left out, so that a reader
// finds the same keys in each result.
TEST(RunPythonJson, KeepsTheDeclaredKeyOrder) {
  // The values are given by position, so this line also depends on the order of the fields in
  // PythonRunResult. The result is built by hand and no program runs.
  PythonRunResult r{"a", "b", std::nullopt, true, 12, "python3"};
  EXPECT_EQ(
      to_json(r).dump(),
      R"({"stdout":"a","stderr":"b","exitCode":null,"timedOut":true,"durationMs":12,"interpreter":"python3"})");
}

}  // namespace
}  // namespace bml::runner
