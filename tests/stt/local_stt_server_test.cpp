/*
 * Runs a real child process in the role of the speech server, after two tests of the pure helpers
 * for thread count and log tail. The fixture writes a model file whose text selects the child's
 * behaviour, starts the child through the command layer and gets back a port, on which the ping
 * and log helpers build. The child sits in one slot of the shared state: a new start replaces it,
 * and stopping or an exit that has been noticed leaves the slot empty. Tests wait for an answer or
 * for the listening line before judging the log, because the start may return earlier.
 */
#include "stt/local_stt_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "peers/stub_http_server.h"
#include "store/store_fixture.h"

namespace bml {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(LocalSttServer, ThreadCountFollowsTheProcessorCount) {
  // The count is the number of processors less two, held between 4 and 16: 7 gives 5, 18 gives 16
  // and 64 stays at 16. An unknown number gives the minimum.
  const std::pair<std::optional<unsigned>, unsigned> cases[] = {
      {0u, 4}, {1u, 4}, {2u, 4}, {6u, 4}, {7u, 5}, {10u, 8}, {18u, 16}, {64u, 16}, {{}, 4}};
  for (const auto& [n, threads] : cases) {
    EXPECT_EQ(stt::stt_thread_count(n), threads) << n.value_or(0);
  }
}

TEST(LocalSttServer, LogTailKeepsTheLastSixtyLines) {
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  std::string expected;
  for (int i = 41; i <= 100; ++i) expected += (i > 41 ? "\n" : "") + ("line " + std::to_string(i));
  // A CR goes only when it stands before the newline, so "cr\ronly" stays one line. Blank lines
  // are kept, and bytes that are not UTF-8 empty the whole tail, even the readable line before
  // them.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {hundred, expected},
      {"a\r\nb\r\n", "a\nb"},
      {"a\nb", "a\nb"},
      {"a\n\nb\n", "a\n\nb"},
      {"ok\n\xff\xfe\n", ""},
      {"cr\ronly\n", "cr\ronly"},
  };
  for (const auto& [text, tail] : cases) EXPECT_EQ(stt::stt_log_tail(text), tail) << text;
}

class LocalSttCommands : public testing::StoreFixture {
 protected:
  // This runs after a failed ASSERT too, so a child does not outlive its test; stopping when
  // nothing runs is no error.
  void TearDown() override { ok("local_stt_stop"); }

  // The path is the same on each call, so a new script overwrites the previous one.
  fs::path model(const std::string& script) {
    const fs::path p = dir.path() / "ggml-test.bin";
    std::ofstream(p) << script;
    return p;
  }
  int start(const fs::path& model_path, const std::string& engine = BML_WHISPER_STAND_IN_PATH) {
    Json port = ok("local_stt_autostart", {{"enginePath", engine}, {"modelPath", model_path}});
    EXPECT_TRUE(port.is_number_integer()) << port.dump();
    // On a result that is no number the test goes on with port 0, since the check above is not
    // fatal.
    return port.is_number_integer() ? port.get<int>() : 0;
  }
  std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  bool ping(const std::string& url) { return ok("local_stt_ping", {{"baseUrl", url}}) == true; }
  bool ready(int port) {
    // The deadline is looked at between pings, so a slow last ping can carry the wait past 30
    // seconds.
    for (auto end = steady_clock::now() + seconds(30); steady_clock::now() < end;) {
      if (ping(base(port))) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  std::string log_file() {
    std::ifstream in(dir.path() / "stt" / "server.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The server may answer a moment before it has written its "listening" line.
  std::string log_once_serving(int port) {
    const std::string line = "listening on 127.0.0.1:" + std::to_string(port) + "\n";
    std::string text = log_file();
    for (auto end = steady_clock::now() + seconds(30);
         text.find(line) == std::string::npos && steady_clock::now() < end; text = log_file()) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return text;
  }
  pid_t held_pid() {
    // The pid is copied out inside the callback so that the child pointer does not leave it; 0
    // stands for an empty slot.
    return state->runs.local_stt.with(
        [](platform::ChildProcess* c) { return c ? c->pid() : pid_t{0}; });
  }
};

TEST_F(LocalSttCommands, TheServerStartsWithTheExactCommandLineAndAnswers) {
  const fs::path m = model("mode=serve\n");
  // A descriptor the app left inheritable must not reach the server.
  const int leak = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are skipped in the listing below, so a leak with such a number would go
  // unnoticed.
  ASSERT_GE(leak, 3);
  const int port = start(m);
  ASSERT_TRUE(ready(port));
  const std::string log = log_once_serving(port);
  EXPECT_EQ(ok("local_stt_status"), true);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The affinity mask counts the processors this process may use, which can be fewer than the
  // machine has; the expected thread count starts from that number.
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const std::string threads =
      std::to_string(stt::stt_thread_count(static_cast<unsigned>(CPU_COUNT(&cpus))));
  const std::string expected =
      std::string("argv[0]=") + BML_WHISPER_STAND_IN_PATH + "\nargv[1]=-m\nargv[2]=" + m.string() +
      "\nargv[3]=--host\nargv[4]=127.0.0.1\nargv[5]=--port\nargv[6]=" + std::to_string(port) +
      "\nargv[7]=-t\nargv[8]=" + threads + "\nlistening on 127.0.0.1:" + std::to_string(port) +
      "\n";
  EXPECT_EQ(log, expected);
  // The tail has no final newline, hence one character less than the file.
  EXPECT_EQ(ok("local_stt_log"), expected.substr(0, expected.size() - 1));
  // The stand-in's own listener and connection threads (and a sanitizer's runtime) open
  // sockets and pipes of their own; none of the files this process holds may be among them.
  std::set<std::string> ours;
  // Link targets identify the open file: a socket or pipe shows its inode number, so an inherited
  // one would have the same text in both processes.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec) ours.insert(target.string());
  }
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(held_pid()) + "/fd")) {
    const std::string fd = e.path().filename().string();
    if (fd == "0" || fd == "1" || fd == "2") continue;
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    // The server closes its own connections as it serves; one gone since the listing cannot
    // have come from this process, which nothing there would close.
    if (ec == std::errc::no_such_file_or_directory) continue;
    ASSERT_FALSE(ec) << fd << ": " << ec.message();
    EXPECT_TRUE(!ours.contains(target) &&
                (target.starts_with("socket:") || target.starts_with("anon_inode:") ||
                 target.starts_with("pipe:")))
        << fd << " -> " << target;
  }
  ::close(leak);
  // Standard output goes nowhere, so the log lines compared above reached the file by another
  // route.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(held_pid()) + "/fd/1"), "/dev/null");
}

TEST_F(LocalSttCommands, ARestartKillsTheOldServerAndTruncatesTheLog) {
  const fs::path m = model("mode=serve\n");
  const int first = start(m);
  ASSERT_TRUE(ready(first));
  const pid_t old_pid = held_pid();
  // There is no stop in between: the start itself has to end the first server.
  const int second = start(m);
  // The old process was killed and reaped: its pid no longer names a process of ours.
  EXPECT_NE(::kill(old_pid, 0), 0);
  ASSERT_TRUE(ready(second));
  const std::string log = log_once_serving(second);
  EXPECT_NE(log.find("listening on 127.0.0.1:" + std::to_string(second) + "\n"), std::string::npos);
  // The log begins with the first argument line, and the search from position 1 shows that no
  // second run follows it.
  EXPECT_EQ(log.rfind("argv[0]=", 0), 0u);
  EXPECT_EQ(log.find("argv[0]=", 1), std::string::npos) << "the log holds two runs";
  ok("local_stt_stop");
  EXPECT_EQ(ok("local_stt_status"), false);
  EXPECT_FALSE(ping(base(second)));
  EXPECT_EQ(ok("local_stt_stop"), nullptr);
}

TEST_F(LocalSttCommands, AMissingProgramIsALaunchFailureWithTheSystemText) {
  Json e = failure("local_stt_autostart",
                   {{"enginePath", (dir.path() / "no-such-server").string()}, {"modelPath", "m"}});
  EXPECT_EQ(e["code"], "LAUNCH");
  // The last part is the system's own wording for ENOENT.
  EXPECT_EQ(e["message"],
            "launch error: Failed to start local STT server: No such file or directory");
  EXPECT_EQ(ok("local_stt_status"), false);
}

TEST_F(LocalSttCommands, AServerThatExitsAtOnceReadsAsStoppedWithItsLog) {
  start(model("mode=exit\n"));
  Json running = true;
  // At 20 ms a round this allows about five seconds for the exit to be noticed.
  for (int i = 0; i < 250 && running == true; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    running = ok("local_stt_status");
  }
  EXPECT_EQ(running, false);
  EXPECT_EQ(held_pid(), 0) << "the exited child stays in the slot";
  // The log stays readable after the slot has been emptied, which is when a user needs the reason.
  const std::string tail = ok("local_stt_log").get<std::string>();
  EXPECT_TRUE(tail.ends_with("model failed to load")) << tail;
}

TEST_F(LocalSttCommands, PingCountsAnyAnswerAndGivesUpAfterThreeSeconds) {
  testing::StubHttpServer peer;
  peer.route("GET", "/", {testing::StubResponse::text(404, "no")});
  // A 404 still proves that something is listening. The two slashes must shrink to the single one
  // checked below.
  EXPECT_TRUE(ping(peer.base_url() + "//"));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/");
  EXPECT_FALSE(ping("not a url"));
  // The port is read before the stop, so the next ping goes to an address that has just lost its
  // listener.
  const std::uint16_t closed = peer.port();
  peer.stop();
  EXPECT_FALSE(ping("http://127.0.0.1:" + std::to_string(closed)));

  const int port = start(model("mode=never-answer\n"));
  // Waiting for readiness would not work here, as this server never answers a ping; the listening
  // line shows that connections are possible.
  log_once_serving(port);
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(ping(base(port)));
  const auto took = steady_clock::now() - t0;
  // The bound sits 100 ms below three seconds to leave room for timer differences.
  EXPECT_GE(took, milliseconds(2900));
  EXPECT_LT(took, milliseconds(30000));  // a hang guard: the ping gives up instead of waiting on
}

}  // namespace
}  // namespace bml
