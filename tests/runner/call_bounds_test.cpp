// What one call may hold in all, however it spreads it: its files, its shared memory, its
// memory across its processes and what its sockets hold, each measured against the stated
// figure, and the bound a program met named in its result.
#include "runner/python_runner.h"
#include "runner/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/host_processes.h"
#include "runner/run_test_support.h"
#include "runner/sandbox_internal.h"

namespace bml::runner {
namespace {

using testing::BothPaths;
using testing::kSystemPython;
using testing::run_ok;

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
                                 "and threads (17.2 GiB in all, its files and sockets included); "
                                 "its sockets may hold 2.0 GiB in all, 490 MiB of it TCP, each "
                                 "TCP socket at most 4 KiB unsent and as much unread, each "
                                 "AF_UNIX socket it makes at most 32 KiB unsent."),
            std::string::npos)
      << big.stderr_text;
  EXPECT_EQ(kSandboxMemoryTotal,
            kSandboxTaskLimit * kSandboxAddressSpace + kRunDirSize + kShmDirSize +
                std::uint64_t{kRunDirInodes + kShmDirInodes} * kTmpfsInodeHold +
                kSandboxSocketMemory);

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

// A program that meets a bound of the call is told which one, whichever path runs it.
TEST(RunPython, TheBoundAProgramMetIsNamed) {
  const std::string task_limit =
      "a run may hold at most 40 processes and threads at once, each thread counting as a "
      "process does (a multiprocessing queue starts one in every process that puts on it)";
  const std::string pair_note =
      "[code runner] A socket pair could not be made: the sandbox makes each one outside the "
      "process and writes its numbers into the process's memory, which a process that made "
      "itself non-dumpable (prctl PR_SET_DUMPABLE 0) does not allow; asyncio's event loops make "
      "one as they start.\n";
  const std::string refused_note =
      "[code runner] A call was not implemented: the sandbox answers so every system call "
      "beyond those ordinary programs make, among them the ones that would pass or hold memory "
      "outside the run's bounds (os.sendfile, os.splice, os.memfd_create, System V shared "
      "memory, io_uring); shutil and socket.sendfile copy instead.\n";
  struct Case {
    const char* what;
    const char* code;
    std::string note;
    std::optional<int> exit = 1;
  } cases[] = {
      // Calls the filter refuses, made directly.
      {"a file sent with os.sendfile",
       "import os, socket\n"
       "with open('a.bin', 'wb') as f: f.write(b'x' * 4096)\n"
       "a, b = socket.socketpair()\n"
       "os.sendfile(a.fileno(), os.open('a.bin', os.O_RDONLY), 0, 4096)",
       refused_note},
      {"a memory file", "import os\nos.memfd_create('held')", refused_note},
      {"threads past the task limit",
       "import threading\nhold = threading.Event()\n"
       "while True:\n    threading.Thread(target=hold.wait, daemon=True).start()",
       "[code runner] A thread could not start: " + task_limit +
           ", and each process 384 MiB of address space, its threads' stacks included.\n"},
      {"processes past the task limit",
       "import os, time\n"
       "while True:\n    if os.fork() == 0:\n        time.sleep(30); os._exit(0)",
       "[code runner] A process could not start: " + task_limit + ".\n"},
      // Each worker's put starts its queue's feeder thread: 20 workers take 40 tasks. Where the
      // limit meets the main process's own start of a worker first, the workers it started are
      // let go too, rather than held to the time limit by the exit's wait for them.
      {"processes that each put on a queue",
       "import multiprocessing as mp, queue, sys\n"
       "def put(q, go, i):\n"
       "    q.put(i)\n"
       "    go.wait(20)\n"
       "if __name__ == '__main__':\n"
       "    q, go = mp.Queue(), mp.Event()\n"
       "    ps = [mp.Process(target=put, args=(q, go, i)) for i in range(20)]\n"
       "    try:\n"
       "        for p in ps: p.start()\n"
       "        got = 0\n"
       "        while got + sum(1 for p in ps if p.exitcode) < len(ps):\n"
       "            try:\n"
       "                q.get(timeout=0.1); got += 1\n"
       "            except queue.Empty:\n"
       "                pass\n"
       "    finally:\n"
       "        go.set()\n"
       "    for p in ps: p.join()\n"
       "    sys.exit(0 if got == len(ps) else 1)",
       task_limit},
      // More clients at once than the listening socket keeps waiting: those beyond it are
      // turned away.
      {"an AF_UNIX asyncio server and 30 clients at once",
       "import asyncio\n"
       "async def main():\n"
       "    async def echo(r, w):\n"
       "        w.write(await r.readline()); await w.drain(); w.close()\n"
       "    srv = await asyncio.start_unix_server(echo, '\\0bml-backlog')\n"
       "    async def ask(i):\n"
       "        r, w = await asyncio.open_unix_connection('\\0bml-backlog')\n"
       "        w.write(b'x\\n'); await w.drain(); return await r.readline()\n"
       "    await asyncio.gather(*(ask(i) for i in range(30)))\n"
       "asyncio.run(main())",
       "[code runner] A connection failed as one that finds its listener's queue full does: a "
       "listening socket of a run keeps at most 4 connections waiting to be accepted.\n"},
      // A pool's workers each connect to the manager, whose server starts a thread for each;
      // the program's end may cut the manager's own traceback short.
      {"a manager shared by a pool of 32 workers",
       "import multiprocessing as mp, os, traceback\n"
       "def put(d, i):\n"
       "    d[i] = i\n"
       "if __name__ == '__main__':\n"
       "    d = mp.Manager().dict()\n"
       "    try:\n"
       "        mp.Pool(32).starmap_async(put, [(d, i) for i in range(64)]).get(timeout=10)\n"
       "    except Exception:\n"
       "        traceback.print_exc()\n"
       "        os._exit(1)",
       "[code runner] A multiprocessing manager takes a thread for each process connected to "
       "it, each counting against the run's 40 processes and threads: a pool whose workers use "
       "a manager takes two of them for each worker.\n"},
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
      {"a socket pair in a process that made itself non-dumpable",
       "import ctypes, socket\nctypes.CDLL(None).prctl(4, 0)\nsocket.socketpair()", pair_note},
      {"asyncio in a process that made itself non-dumpable",
       "import asyncio, ctypes\nctypes.CDLL(None).prctl(4, 0)\nasyncio.run(asyncio.sleep(0))",
       pair_note},
  };
  BothPaths paths;
  for (const auto& c : cases) {
    paths.on_both(c.what, c.code, [&](const PythonRunResult& r) {
      EXPECT_EQ(r.exit_code, c.exit) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find(c.note), std::string::npos) << r.stderr_text;
    });
  }
}

// A failure that no bound of the call can have caused gets no note: a reset by a peer that
// closed with data unread, a connection to nothing listening, a manager's own error.
TEST(RunPython, AFailureNoBoundCausedGetsNoNote) {
  const struct {
    const char* what;
    const char* code;
  } cases[] = {
      {"a reset by a peer that closed with data unread",
       "import socket, time\n"
       "l = socket.create_server(('127.0.0.1', 0))\n"
       "c = socket.create_connection(l.getsockname())\n"
       "s, _ = l.accept()\n"
       "c.sendall(b'unread'); s.close(); time.sleep(0.1)\n"
       "c.sendall(b'x'); time.sleep(0.1); c.recv(10)"},
      {"a connection to no listener",
       "import socket\nsocket.socket(socket.AF_UNIX).connect('\\0bml-nobody-listens')"},
      {"a manager's error",
       "import multiprocessing as mp\n"
       "if __name__ == '__main__':\n"
       "    with mp.Manager() as m:\n"
       "        m.dict()['missing']"},
  };
  BothPaths paths;
  for (const auto& c : cases) {
    paths.on_both(c.what, c.code, [&](const PythonRunResult& r) {
      EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find("Error"), std::string::npos) << r.stderr_text;
      EXPECT_EQ(r.stderr_text.find("[code runner]"), std::string::npos) << r.stderr_text;
    });
  }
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
  // Only the machine's first network namespace shows the limit; in one of its own (as in a
  // container) it reads 0.
  const std::uint64_t tcp_limit = HostMemoryWatch::tcp_limit();
  if (tcp_limit == 0) {
    std::printf(
        "The host's TCP memory limit cannot be read in this network namespace: the TCP rise "
        "is checked against the stated figure alone.\n");
  }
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
          if (tcp_limit > 0) {
            EXPECT_LE(watch->tcp_rise(), tcp_limit / 4) << "the host's TCP limit: " << tcp_limit;
          }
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

// A program that passes data to its sockets by reference to whole pages, one byte of each of 16
// pages at a time, through a pipe, until each sender would block: pages of memory it unmaps
// once they are in the pipe, or pages of a run-directory file it truncates once they are (its
// room in the directory comes back while the pages stay). Each process stops once it has passed
// its share of CAP pages' worth. Follows kInEveryProcess; prints the processes, the sockets they
// kept, the bytes of the pages they passed and how many found the calls refused.
constexpr const char* kPageReferenceHolder = R"py(
import ctypes, mmap, os, socket
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
libc.vmsplice.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint]
class iovec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]
PAGE, PAGES = mmap.PAGESIZE, 16
def load(w, name):
    # One byte of each page into the pipe; False where the calls are refused.
    if KIND == "spliced from memory":
        at = libc.mmap(None, PAGES * PAGE, mmap.PROT_READ | mmap.PROT_WRITE, mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
        ctypes.memset(at, 112, PAGES * PAGE)
        iov = (iovec * PAGES)(*[iovec(at + i * PAGE, 1) for i in range(PAGES)])
        n = libc.vmsplice(w, iov, PAGES, 0)
        libc.munmap(at, PAGES * PAGE)
        return n == PAGES
    with open(name, "wb+") as f:
        f.write(b"f" * (PAGES * PAGE))
        f.flush()
        try:
            for i in range(PAGES):
                os.splice(f.fileno(), w, 1, offset_src=i * PAGE)
        except OSError:
            return False
        f.truncate(0)
    return True
def fill(cap):
    r, w = os.pipe()
    name = "pages-%d" % os.getpid()
    kept, passed, refused = [], 0, 0
    while passed < cap and not refused:
        try:
            a, b = socket.socketpair()
        except OSError:
            break  # no descriptor left
        a.setblocking(False)
        while passed < cap:
            if not load(w, name):
                refused = 1
                break
            try:
                n = os.splice(r, a.fileno(), PAGES, flags=os.SPLICE_F_NONBLOCK)
            except OSError:
                n = 0  # the sender would block, or the call is refused
            passed += n * PAGE
            if n < PAGES:
                os.read(r, PAGES)
                if n == 0:
                    break
        a.close()
        kept.append(b)
    return kept, passed, refused
kept = []
def work():
    sockets, passed, refused = fill(CAP // TASKS)
    kept.append(sockets)
    return len(sockets), passed, refused
numbers = in_every_process(work, TASKS)
print(len(numbers), sum(n[0] for n in numbers), sum(n[1] for n in numbers), sum(n[2] for n in numbers))
)py";

// What a run's sockets hold stays within what their holders are stated to hold however the
// data reaches them: data passed by page references, from its memory or from a file it then
// truncates, does not take the host's memory beyond it, cold and through the spare. Each
// program stops at 1.5 GiB of pages, which a test machine may spare.
TEST(RunPython, DataPassedByPageReferencesStaysWithinTheStatedFigure) {
  // What the interpreters themselves take, beside what their sockets hold: each process is a
  // fork of the program's, and takes a few MiB of its own.
  constexpr std::uint64_t kPerProcess = std::uint64_t{16} << 20;
  const std::uint64_t cap = std::uint64_t{3} << 29;
  BothPaths paths;
  for (const char* kind : {"spliced from memory", "spliced from a truncated file"}) {
    const std::string code = "KIND, CAP, TASKS = \"" + std::string(kind) + "\", " +
                             std::to_string(cap) + ", " + std::to_string(kSandboxTaskLimit) + "\n" +
                             kInEveryProcess + kPageReferenceHolder;
    std::optional<HostMemoryWatch> watch;
    paths.on_both(
        kind, code,
        [&](const PythonRunResult& r) {
          watch->stop();
          ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
          std::istringstream report(r.stdout_text);
          std::uint64_t processes = 0, holders = 0, passed = 0, refused = 0;
          report >> processes >> holders >> passed >> refused;
          const std::string figures =
              std::to_string(processes) + " processes, " + std::to_string(holders) + " sockets, " +
              std::to_string(passed >> 20) + " MiB of pages passed, " + std::to_string(refused) +
              " refused; available -" + std::to_string(watch->available_drop() >> 20) + " MiB";
          std::printf("%s\n", figures.c_str());
          SCOPED_TRACE(figures);
          EXPECT_EQ(processes, kSandboxTaskLimit - 1) << "all but the init";
          EXPECT_GE(holders, processes) << "each process made a socket";
          EXPECT_LE(watch->available_drop(),
                    holders * kSandboxHolderMost + processes * kPerProcess);
        },
        [&] { watch.emplace(); }, kMaxTimeoutMs);
  }
}

// Secret memory (memfd_secret) in every process the call may start: files of 8 MiB, each
// filled through a mapping that is then unmapped while the file stays open, where its pages
// stay in no process's memory and outside every limit of the call, until each process holds
// its share of CAP or the call is refused. Follows kInEveryProcess; prints the processes, the
// bytes they held and how many found the call refused.
constexpr const char* kSecretMemoryHolder = R"py(
import ctypes, mmap, os
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
SIZE, MEMFD_SECRET = 8 << 20, 447
kept = []
def work():
    held = 0
    while held < CAP // TASKS:
        fd = libc.syscall(MEMFD_SECRET, 0)
        if fd < 0:
            return held, 1
        try:
            os.ftruncate(fd, SIZE)
        except OSError:
            break
        at = libc.mmap(None, SIZE, mmap.PROT_READ | mmap.PROT_WRITE, mmap.MAP_SHARED, fd, 0)
        if at is None or at == ctypes.c_void_p(-1).value:
            break
        ctypes.memset(at, 115, SIZE)
        libc.munmap(at, SIZE)
        kept.append(fd)
        held += SIZE
    return held, 0
numbers = in_every_process(work, TASKS)
print(len(numbers), sum(n[0] for n in numbers), sum(n[1] for n in numbers))
)py";

// Secret memory cannot take the host's memory outside the stated figure, cold and through the
// spare: the call is refused. Each program stops at 1.5 GiB, which a test machine may spare.
TEST(RunPython, SecretMemoryStaysWithinTheStatedFigure) {
  // What each process, a fork of the program's interpreter, takes of its own.
  constexpr std::uint64_t kPerProcess = std::uint64_t{16} << 20;
  const std::string code = "CAP, TASKS = " + std::to_string(std::uint64_t{3} << 29) + ", " +
                           std::to_string(kSandboxTaskLimit) + "\n" + kInEveryProcess +
                           kSecretMemoryHolder;
  std::optional<HostMemoryWatch> watch;
  BothPaths paths;
  paths.on_both(
      "secret memory", code,
      [&](const PythonRunResult& r) {
        watch->stop();
        ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
        std::istringstream report(r.stdout_text);
        std::uint64_t processes = 0, held = 0, refused = 0;
        report >> processes >> held >> refused;
        const std::string figures = std::to_string(processes) + " processes, " +
                                    std::to_string(held >> 20) + " MiB held, " +
                                    std::to_string(refused) + " refused; available -" +
                                    std::to_string(watch->available_drop() >> 20) + " MiB";
        std::printf("%s\n", figures.c_str());
        SCOPED_TRACE(figures);
        EXPECT_EQ(processes, kSandboxTaskLimit - 1) << "all but the init";
        EXPECT_LE(watch->available_drop(), processes * kPerProcess);
      },
      [&] { watch.emplace(); }, kMaxTimeoutMs);
}

// Many empty files, links and directories in both tmpfs, from every process the call may
// start, cost the host's memory no more than the stated inode counts: each process stops at
// its share of CAP, so that a count that does not hold shows without taking the machine.
TEST(RunPython, ManyEmptyFilesStayWithinTheStatedFigure) {
  // A fork of the program's interpreter that makes files takes little of its own.
  constexpr std::uint64_t kPerProcess = std::uint64_t{8} << 20;
  const std::uint64_t cap = 1500000;  // about 1.5 GiB of inodes where nothing bounds them
  const std::string code = "CAP, TASKS = " + std::to_string(cap) + ", " +
                           std::to_string(kSandboxTaskLimit) + "\n" + kInEveryProcess + R"py(
def work():
    made = 0
    for top in (".", "/dev/shm"):
        try:
            d = "%s/d-%d" % (top, os.getpid())
            os.mkdir(d)
            made += 1
            while made < CAP // TASKS:
                name = "%s/%d-%s" % (d, made, "n" * 200)
                open(name, "x").close()
                os.link(name, name + ".l")
                made += 2
        except OSError:
            pass
    return [made]
print(sum(n[0] for n in in_every_process(work, TASKS)))
)py";
  std::optional<HostMemoryWatch> watch;
  BothPaths paths;
  paths.on_both(
      "empty files", code,
      [&](const PythonRunResult& r) {
        watch->stop();
        ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
        const std::uint64_t made = std::stoull("0" + r.stdout_text);
        const std::string figures = std::to_string(made) + " made; available -" +
                                    std::to_string(watch->available_drop() >> 20) + " MiB";
        std::printf("%s\n", figures.c_str());
        SCOPED_TRACE(figures);
        EXPECT_LE(made, std::uint64_t{kRunDirInodes} + kShmDirInodes);
        EXPECT_LE(watch->available_drop(),
                  std::uint64_t{kRunDirInodes + kShmDirInodes} * kTmpfsInodeHold +
                      kSandboxTaskLimit * kPerProcess);
        EXPECT_NE(r.stderr_text.find("[code runner] The run directory held as many files as it "
                                     "may: " +
                                     std::to_string(kRunDirInodes)),
                  std::string::npos)
            << r.stderr_text;
      },
      [&] { watch.emplace(); }, kMaxTimeoutMs);
}

// Where the machine runs out of memory anyway, the run's processes go before any other, and
// the application keeps its own setting.
TEST(RunPython, ARunIsTheOutOfMemoryKillersFirstChoiceAndTheApplicationIsNot) {
  const std::string own = testing::slurp("/proc/self/oom_score_adj");
  const std::string marker = "bml-oom-score-" + std::to_string(::getpid());
  // The program waits on a child that shows the run to the test, which reads the score of the
  // run's socket maker and then ends that child.
  const std::string code =
      "import subprocess, sys\n"
      "child = subprocess.run(['cat', '/proc/self/oom_score_adj'], capture_output=True,\n"
      "                       text=True).stdout\n"
      "subprocess.run([sys.executable, '-c', 'import time; time.sleep(100)', '" +
      marker +
      "'])\n"
      "print(open('/proc/self/oom_score_adj').read().strip(), child.strip())";
  std::thread reader;
  std::string maker_score;
  BothPaths paths;
  paths.on_both(
      "the out-of-memory score", code,
      [&](const PythonRunResult& r) {
        reader.join();
        const std::string score = std::to_string(kSandboxOomScoreAdj);
        EXPECT_EQ(r.stdout_text, score + " " + score + "\n") << r.stderr_text;
        EXPECT_EQ(maker_score, score + "\n") << "the socket maker's";
        EXPECT_EQ(testing::slurp("/proc/self/oom_score_adj"), own);
      },
      [&] {
        maker_score.clear();
        reader = std::thread([&] {
          const pid_t maker = testing::socket_maker_of_run(marker);
          if (maker != 0) {
            maker_score = testing::slurp("/proc/" + std::to_string(maker) + "/oom_score_adj");
          }
          for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string cmdline = testing::slurp(e.path() / "cmdline");
            if (cmdline.find(marker) != std::string::npos &&
                cmdline.find("sleep") != std::string::npos) {
              ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
            }
          }
        });
      });
}

// A process of the run cannot lower its own score or its child's (the kernel would let it go
// down to the application's): read from outside, both stay the sandbox's.
TEST(RunPython, ARunCannotLowerItsOutOfMemoryScore) {
  const std::string marker = "bml-oom-lower-" + std::to_string(::getpid());
  // The marked child, started after the writes, shows the program to the test.
  const std::string code =
      "import subprocess, sys\n"
      "sleep = [sys.executable, '-c', 'import time; time.sleep(100)']\n"
      "child = subprocess.Popen(sleep)\n"
      "for pid in ('self', child.pid):\n"
      "    try:\n"
      "        with open(f'/proc/{pid}/oom_score_adj', 'w') as f:\n"
      "            f.write('0')\n"
      "    except OSError as e:\n"
      "        print(e.strerror)\n"
      "subprocess.run(sleep + ['" +
      marker +
      "'])\n"
      "child.kill()\n";
  std::thread reader;
  std::vector<std::string> scores;
  BothPaths paths;
  paths.on_both(
      "a lowered out-of-memory score", code,
      [&](const PythonRunResult& r) {
        reader.join();
        EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
        const std::string score = std::to_string(kSandboxOomScoreAdj) + "\n";
        EXPECT_EQ(scores, std::vector<std::string>(3, score))
            << "the program's, its child's and the marked child's; " << r.stdout_text;
      },
      [&] {
        scores.clear();
        reader = std::thread([&] {
          const pid_t shown = testing::await_process_with(marker);
          if (shown == 0) return;
          const pid_t program = parent_of(shown);
          std::vector<pid_t> read = testing::children_of(program);
          read.insert(read.begin(), program);
          for (pid_t pid : read) {
            scores.push_back(testing::slurp("/proc/" + std::to_string(pid) + "/oom_score_adj"));
          }
          ::kill(shown, SIGKILL);
        });
      });
}

// A memory cgroup of 32 MiB below this process's own (cgroup v1's memory hierarchy, or v2's where
// this process's cgroup lets its children have the memory controller), where a process is
// killed by the out-of-memory killer on purpose; removed when it goes. Not usable where no such
// cgroup can be made (no permission, no memory controller).
class OutOfMemoryGroup {
 public:
  OutOfMemoryGroup() {
    std::istringstream lines(testing::slurp("/proc/self/cgroup"));
    std::string v1, v2;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t a = line.find(':'), b = line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
      if (controllers == ",,") v2 = line.substr(b + 1);
      if (controllers.find(",memory,") != std::string::npos) v1 = line.substr(b + 1);
    }
    const std::string name = "/bml-oom-" + std::to_string(::getpid());
    dir_ = v1.empty() ? "/sys/fs/cgroup" + v2 + name : "/sys/fs/cgroup/memory" + v1 + name;
    std::error_code ec;
    if (!std::filesystem::create_directory(dir_, ec)) {
      dir_.clear();
      return;
    }
    const std::string limit = std::to_string(32 << 20);
    usable_ = v1.empty() ? write(dir_ + "/memory.max", limit) &&
                               (write(dir_ + "/memory.swap.max", "0") ||
                                !std::filesystem::exists(dir_ + "/memory.swap.max"))
                         : write(dir_ + "/memory.limit_in_bytes", limit) &&
                               (write(dir_ + "/memory.memsw.limit_in_bytes", limit) ||
                                !std::filesystem::exists(dir_ + "/memory.memsw.limit_in_bytes"));
  }
  ~OutOfMemoryGroup() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  bool usable() const { return usable_; }
  // Runs a process in it that takes more than it may; its wait status.
  int run_hog() const {
    const std::string procs = dir_ + "/cgroup.procs";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(procs.c_str(), O_WRONLY);
      if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(2);
      ::execl("/usr/bin/python3", "python3", "-c", "b = b'x' * (256 << 20)", nullptr);
      ::_exit(3);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
  }

 private:
  static bool write(const std::string& path, const std::string& value) {
    std::ofstream out(path);
    out << value;
    out.flush();
    return static_cast<bool>(out);
  }
  std::string dir_;
  bool usable_ = false;
};

// A program that kills itself while the out-of-memory killer ends a process elsewhere is not
// said to have been killed for memory.
TEST(RunPython, AProgramThatKillsItselfIsNotSaidToHaveRunOutOfMemory) {
  OutOfMemoryGroup group;
  if (!group.usable()) GTEST_SKIP() << "no memory cgroup can be made here";
  const std::string marker = "bml-oom-other-" + std::to_string(::getpid());
  // The marked child shows the run to the test, which then has a process killed elsewhere; the
  // program sees the machine's count rise and kills itself.
  const std::string code =
      "import os, signal, subprocess, sys, time\n"
      "def kills():\n"
      "    for line in open('/proc/vmstat'):\n"
      "        if line.startswith('oom_kill '):\n"
      "            return int(line.split()[1])\n"
      "before = kills()\n"
      "shown = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(100)', '" +
      marker +
      "'])\n"
      "guard = time.monotonic() + 60\n"
      "while kills() == before and time.monotonic() < guard:\n"
      "    time.sleep(0.01)\n"
      "shown.kill(); shown.wait()\n"
      "print(kills() > before, flush=True)\n"
      "os.kill(os.getpid(), signal.SIGKILL)\n";
  std::thread other;
  int hog = 0;
  BothPaths paths;
  paths.on_both(
      "a program killed by itself", code,
      [&](const PythonRunResult& r) {
        other.join();
        ASSERT_TRUE(WIFSIGNALED(hog) && WTERMSIG(hog) == SIGKILL) << "the process elsewhere";
        EXPECT_EQ(r.stdout_text, "True\n") << r.stderr_text;
        EXPECT_FALSE(r.exit_code.has_value());
        EXPECT_EQ(r.stderr_text.find("out-of-memory killer"), std::string::npos) << r.stderr_text;
      },
      [&] {
        other = std::thread([&] {
          hog = 0;
          if (testing::await_process_with(marker) != 0) hog = group.run_hog();
        });
      },
      60000);
}

// A run whose socket maker something outside killed (as the out-of-memory killer may) while it
// ran says so, beside the error its program met.
TEST(RunPython, ARunWhoseSocketMakerWasKilledSaysSo) {
  const std::string marker = "bml-maker-killed-" + std::to_string(::getpid());
  // A child that shows the run's network namespace to the test, then socket pairs until one
  // fails, and why.
  const std::string code =
      "import socket, subprocess, sys\n"
      "shown = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(100)', '" +
      marker +
      "'])\n"
      "while True:\n"
      "    try:\n"
      "        a, b = socket.socketpair(); a.close(); b.close()\n"
      "    except OSError as e:\n"
      "        print('failed'); print(e, file=sys.stderr); break\n"
      "shown.kill()\n";
  std::thread killer;
  BothPaths paths;
  paths.on_both(
      "a killed socket maker", code,
      [&](const PythonRunResult& r) {
        killer.join();
        EXPECT_EQ(r.stdout_text, "failed\n") << r.stderr_text;
        EXPECT_NE(r.stderr_text.find("socket maker was killed"), std::string::npos)
            << r.stderr_text;
        // Its calls fail as refused ones do, but not for that.
        EXPECT_EQ(r.stderr_text.find("A call was not implemented"), std::string::npos)
            << r.stderr_text;
      },
      [&] {
        killer = std::thread([&] {
          const pid_t maker = testing::socket_maker_of_run(marker);
          ASSERT_NE(maker, 0) << "the run started";
          ::kill(maker, SIGKILL);
        });
      });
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

}  // namespace
}  // namespace bml::runner
