/*
 * Tests file downloads against a local stub server, with a fresh temporary folder for each fixture
 * test. A download writes to "model.bin.part" beside its destination and renames that file into
 * place once the body is complete, so most tests check three things afterwards: the returned
 * status, the destination's content and that no part file is left. The fixture's get() also
 * records the progress events of its latest call. Other tests cover two downloads at once,
 * cleaning up part files, redirects, which URLs are allowed, cancelling, and streaming to a
 * callback without a file.
 */
#include "service/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "peers/stub_http_server.h"

namespace bml::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StubChunk;
using testing::StubHttpServer;
using testing::StubResponse;
using Stage = DownloadProgress::Stage;

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// expects no bytes must check that the file exists as well.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts every entry directly in the folder, so a leftover temporary file of whatever name shows
// up.
std::size_t files_in(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

StubResponse body(std::string bytes) {
  return StubResponse::text(200, std::move(bytes), "application/octet-stream");
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    std::string t = (fs::temp_directory_path() / "bml-download-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    options.connect_timeout = 2s;
    // Kept short so that the stall tests end quickly. A test whose server pauses for longer than
    // this on purpose must raise it first.
    options.stall_timeout = 300ms;
  }
  ~DownloadTest() override {
    std::error_code ec;
    // The error_code overload reports a failure without throwing, which matters in a destructor.
    fs::remove_all(dir, ec);
  }

  std::string url(const std::string& path) const { return server.base_url() + path; }

  Status get(const std::string& path) {
    // Without this, events of an earlier call would mix with those of the new one in tests that
    // download in a loop.
    progress.clear();
    return download_to_file(url(path), dest(), options,
                            [this](const DownloadProgress& p) { progress.push_back(p); });
  }
  fs::path dest() const { return dir / "model.bin"; }
  fs::path part() const { return dir / "model.bin.part"; }

  fs::path dir;
  StubHttpServer server;
  DownloadOptions options;
  std::vector<DownloadProgress> progress;
};

TEST_F(DownloadTest, ASuccessRenamesThePartFileIntoPlaceWithProgress) {
  const std::string bytes(700'000, 'm');
  server.route("GET", "/model", {body(bytes)});
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the download starts.
  std::ofstream(dest()) << "previous model";
  options.progress_step = 200'000;

  Status st = get("/model");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(read_all(dest()), bytes);
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_EQ(files_in(dir), 1u);
  // The finished file is readable and writable by its owner only, even though it replaces a file
  // created with default permissions.
  EXPECT_EQ(fs::status(dest()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().stage, Stage::Started);
  EXPECT_EQ(progress.front().received, 0u);
  EXPECT_EQ(progress.back().stage, Stage::Finished);
  EXPECT_EQ(progress.back().received, bytes.size());
  std::uint64_t last = 0;
  // The first and last events were checked above, so the loop covers only those between. Each must
  // be at least 200,000 bytes past the one before, which allows at most three for 700,000 bytes.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].stage, Stage::Receiving);
    EXPECT_GE(progress[i].received - last, options.progress_step) << i;
    last = progress[i].received;
  }
  for (const auto& p : progress) EXPECT_EQ(p.total, bytes.size());
}

// Each failing path runs with and without an existing destination: an old file must keep its
// content, and where there was none, none may appear.
TEST_F(DownloadTest, AFailureLeavesNoFileAndKeepsAnExistingOne) {
  StubResponse stalled = body("abc");
  stalled.end = StubResponse::End::Stall;
  StubResponse silent = body("late");
  // The delay comes before the status line, so this row shows that the stall limit also covers the
  // wait for an answer, not just gaps within the body.
  silent.delay_before_status = 5s;
  StubResponse cut = body("abc");
  cut.end = StubResponse::End::Close;
  StubResponse chunks_then_stall = StubResponse::sse({{0ms, "data"}}, StubResponse::End::Stall);
  server.route("GET", "/stalled", {stalled});
  server.route("GET", "/silent", {silent});
  server.route("GET", "/cut", {cut});
  server.route("GET", "/chunks-then-stall", {chunks_then_stall});
  server.route("GET", "/server-error", {StubResponse::text(500, "oops")});

  struct Case {
    const char* path;
    const char* error;
  };
  // "/missing" has no route, and the stub answers 404. The text for "/cut" stops after the host
  // because the reason that follows is not pinned down here.
  const Case cases[] = {
      {"/missing", "download failed: 127.0.0.1: the server answered HTTP 404"},
      {"/server-error", "download failed: 127.0.0.1: the server answered HTTP 500"},
      {"/stalled", "download failed: 127.0.0.1: nothing arrived for 300 ms"},
      {"/chunks-then-stall", "download failed: 127.0.0.1: nothing arrived for 300 ms"},
      {"/silent", "download failed: 127.0.0.1: nothing arrived for 300 ms"},
      {"/cut", "download failed: 127.0.0.1: "},
  };
  for (const bool existing : {true, false}) {
    for (const auto& c : cases) {
      fs::remove(dest());
      if (existing) std::ofstream(dest()) << "good model";
      Status st = get(c.path);
      ASSERT_FALSE(st.ok()) << c.path;
      EXPECT_EQ(st.error().kind(), ErrorKind::Io) << c.path;
      EXPECT_TRUE(st.error().inner().starts_with(c.error)) << c.path << ": " << st.error().inner();
      EXPECT_FALSE(fs::exists(part())) << c.path;
      if (existing) {
        EXPECT_EQ(read_all(dest()), "good model") << c.path;
      } else {
        EXPECT_FALSE(fs::exists(dest())) << c.path;
      }
      EXPECT_EQ(files_in(dir), existing ? 1u : 0u) << c.path;
      // A listener must not be told that a failed download finished.
      for (const auto& p : progress) EXPECT_NE(p.stage, Stage::Finished) << c.path;
    }
  }
}

// Without an announced length the total stays unset in every event. "/empty" differs from
// "/closed-empty" in just that: its length of 0 is known, so its total is 0.
TEST_F(DownloadTest, BodiesWithoutALengthAndEmptyBodies) {
  StubResponse closed = body("ended by close");
  closed.no_length = true;
  StubResponse closed_empty = body("");
  closed_empty.no_length = true;
  server.route("GET", "/closed", {closed});
  server.route("GET", "/chunked", {StubResponse::sse({{0ms, "chunked "}, {20ms, "body"}})});
  server.route("GET", "/empty", {body("")});
  server.route("GET", "/closed-empty", {closed_empty});

  struct Case {
    const char* path;
    std::string bytes;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"/closed", "ended by close", std::nullopt},
      {"/chunked", "chunked body", std::nullopt},
      {"/empty", "", 0},
      {"/closed-empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(dest()) << "previous";
    Status st = get(c.path);
    ASSERT_TRUE(st.ok()) << c.path << ": " << st.error().message();
    // Needed beside the content check, since a missing file would also read as empty.
    EXPECT_TRUE(fs::exists(dest())) << c.path;
    EXPECT_EQ(read_all(dest()), c.bytes) << c.path;
    EXPECT_FALSE(fs::exists(part())) << c.path;
    ASSERT_GE(progress.size(), 2u) << c.path;
    EXPECT_EQ(progress.front().stage, Stage::Started) << c.path;
    EXPECT_EQ(progress.back().stage, Stage::Finished) << c.path;
    EXPECT_EQ(progress.back().received, c.bytes.size()) << c.path;
    // With no bytes to report, only the Started and Finished events remain.
    if (c.bytes.empty()) {
      EXPECT_EQ(progress.size(), 2u) << c.path;
    }
    for (const auto& p : progress) EXPECT_EQ(p.total, c.total) << c.path;
  }
}

TEST_F(DownloadTest, EmptyBodiesAndBodiesOfTheWrongSizeCanBeRefused) {
  StubResponse closed = body("ended by close");  // 14 bytes
  closed.no_length = true;
  StubResponse closed_empty = body("");
  closed_empty.no_length = true;
  server.route("GET", "/closed", {closed});
  server.route("GET", "/chunked", {StubResponse::sse({{0ms, "chunked "}, {20ms, "body"}})});
  server.route("GET", "/sized", {body("abc")});
  server.route("GET", "/empty", {body("")});
  server.route("GET", "/closed-empty", {closed_empty});
  // With this off an empty body is an error even when the expected size is 0, as the
  // "/closed-empty" row shows.
  options.allow_empty_body = false;
  // Without an announced length a mismatch shows only in the count of bytes received: "chunked "
  // and "body" make 8 + 4 = 12, so 12 passes and 11 fails.
  const struct {
    const char* path;
    std::optional<std::uint64_t> expected;
    const char* error;  // null: the download succeeds
  } cases[] = {
      {"/closed", 14, nullptr},
      {"/closed", std::nullopt, nullptr},
      {"/closed", 15, "download failed: 127.0.0.1: received 14 bytes where 15 were expected"},
      {"/closed", 9, "download failed: 127.0.0.1: received 14 bytes where 9 were expected"},
      {"/chunked", 11, "download failed: 127.0.0.1: received 12 bytes where 11 were expected"},
      {"/chunked", 12, nullptr},
      // The size asked for holds whatever length the server announces; a whole body of
      // another announced length fails at its headers.
      {"/sized", 3, nullptr},
      {"/sized", 99,
       "download failed: 127.0.0.1: the server announced 3 bytes where 99 were expected"},
      {"/sized", 2,
       "download failed: 127.0.0.1: the server announced 3 bytes where 2 were expected"},
      {"/empty", std::nullopt, "download failed: 127.0.0.1: the server sent an empty body"},
      {"/closed-empty", 0, "download failed: 127.0.0.1: the server sent an empty body"},
  };
  for (const auto& c : cases) {
    std::ofstream(dest()) << "previous";
    // The options outlive the row, so the size is set each time, also to null, to clear the one
    // before.
    options.expected_size = c.expected;
    Status st = get(c.path);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.ok()) << c.path << ": " << st.error().message();
      EXPECT_NE(read_all(dest()), "previous") << c.path;
    } else {
      ASSERT_FALSE(st.ok()) << c.path;
      EXPECT_EQ(st.error().message(), std::string("io error: ") + c.error) << c.path;
      EXPECT_EQ(read_all(dest()), "previous") << c.path;
      for (const auto& p : progress) EXPECT_NE(p.stage, Stage::Finished) << c.path;
    }
    EXPECT_FALSE(fs::exists(part())) << c.path;
  }
}

// The stub holds back the first answer for 500 ms, which leaves time to try the same destination
// again. The bodies differ in their letter, so the content shows which download wrote the file.
TEST_F(DownloadTest, ASecondDownloadToTheSameFileWhileOneRunsIsRefusedAtOnce) {
  StubResponse slow = body(std::string(100'000, 'a'));
  slow.delay_before_status = 500ms;
  server.route("GET", "/slow", {slow});
  server.route("GET", "/other", {body(std::string(100'000, 'b'))});
  // Must exceed the 500 ms delay, or the first download would fail as stalled.
  options.stall_timeout = 5s;
  Status first = AppError::io("not run");
  std::thread t([&] { first = download_to_file(url("/slow"), dest(), options); });
  // Once its request has arrived, the first download is known to be running and to hold the
  // destination.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  // The same file, also named another way.
  for (const fs::path& same : {dest(), dir / "." / "model.bin"}) {
    Status second = download_to_file(url("/other"), same, options);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(),
              "io error: download failed: model.bin is already being downloaded");
  }
  // The thread writes to first, so it must end before the status is read.
  t.join();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(read_all(dest()), std::string(100'000, 'a'));
  // The refusal comes before any request is sent.
  EXPECT_EQ(server.request_count("/other"), 0u);
  // Once it ended the file is free again.
  ASSERT_TRUE(download_to_file(url("/other"), dest(), options).ok());
  EXPECT_EQ(read_all(dest()), std::string(100'000, 'b'));
}

// The part file's name is predictable, so something may already be there. It must be replaced by a
// new file, neither continued nor followed if it is a link.
TEST_F(DownloadTest, APartFileLeftFromAnEarlierRunIsReplacedNotWrittenThrough) {
  server.route("GET", "/model", {body("fresh")});
  // Left by a run that was killed: a large file, and a link to another file.
  std::ofstream(part()) << std::string(1'000'000, 'x');
  // The old file is far longer than "fresh", so writing over it without truncating would leave a
  // tail of x characters.
  ASSERT_TRUE(get("/model").ok());
  EXPECT_EQ(read_all(dest()), "fresh");
  EXPECT_FALSE(fs::exists(part()));
  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim", part());
  ASSERT_TRUE(get("/model").ok());
  // Opening the part file through the link would have put "fresh" in here.
  EXPECT_EQ(read_all(dir / "victim"), "keep");
  EXPECT_EQ(read_all(dest()), "fresh");
  // symlink_status looks at the link itself, while exists() on the path alone would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part())));
}

TEST_F(DownloadTest, PartFilesNoDownloadOwnsAreRemovedAndARunningOnesIsKept) {
  // The running download sends its first bytes, then waits before the rest.
  server.route("GET", "/model", {StubResponse::sse({{0ms, "first "}, {2s, "second"}})});
  // The server pauses for 2 s between its two pieces, which the fixture's 300 ms limit would treat
  // as a stall.
  options.stall_timeout = 20s;
  Status running = AppError::io("not run");
  std::thread t([&] { running = download_to_file(url("/model"), dest(), options); });
  // Polls for up to 2000 * 5 ms = 10 s until the download has created its part file, so that the
  // cleanup below meets one in use.
  for (int i = 0; i < 2000 && !fs::exists(part()); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(part()));
  std::ofstream(dir / "other.bin.part") << std::string(100'000, 'x');
  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim", dir / "linked.part");
  // A folder is kept whatever its name, and so is a file called just ".part", which has no name
  // before the suffix.
  fs::create_directory(dir / "folder.part");
  std::ofstream(dir / "other.bin") << "a finished file";
  std::ofstream(dir / ".part") << "not a partial file of any name";
  remove_unowned_part_files(dir);
  EXPECT_TRUE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(dir / "other.bin.part"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linked.part")));
  EXPECT_EQ(read_all(dir / "victim"), "keep");
  EXPECT_TRUE(fs::is_directory(dir / "folder.part"));
  EXPECT_EQ(read_all(dir / "other.bin"), "a finished file");
  EXPECT_TRUE(fs::exists(dir / ".part"));
  // The download must still complete after the cleanup, which shows that its part file was left
  // alone.
  t.join();
  ASSERT_TRUE(running.ok()) << running.error().message();
  EXPECT_EQ(read_all(dest()), "first second");
  // A folder that cannot be listed is no failure.
  remove_unowned_part_files(dir / "missing");
}

TEST_F(DownloadTest, PlainHttpToAnotherComputerIsRefusedBeforeAnyConnection) {
  // Were another computer contacted, the proxy (this stand-in) would see the request.
  struct ProxyEnv {
    // The environment belongs to the whole process, so the destructor removes the variable again;
    // otherwise later tests could be sent through this server.
    explicit ProxyEnv(const std::string& proxy) { ::setenv("http_proxy", proxy.c_str(), 1); }
    ~ProxyEnv() { ::unsetenv("http_proxy"); }
  } proxy_env(server.base_url());
  std::ofstream(dest()) << "good model";
  const std::string redirect_to = "http://downloads.example.com/model.bin";
  server.route("GET", "/moved",
               {StubResponse{.status = 302, .headers = {{"Location", redirect_to}}}});

  for (const char* refused :
       {"http://downloads.example.com/model.bin", "http://127.0.0.1.example.com/m",
        "ftp://127.0.0.1/model.bin", "file:///etc/passwd", "not a url", ""}) {
    // The second address only begins like a loopback address; its host is a name under
    // example.com, so a check of the prefix would wrongly let it through.
    Status st = download_to_file(refused, dest(), options);
    ASSERT_FALSE(st.ok()) << refused;
    EXPECT_EQ(st.error().kind(), ErrorKind::Invalid) << refused;
  }
  // The first URL is allowed because it is loopback, so this shows that the rule is applied again
  // to a redirect's target.
  Status st = get("/moved");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().inner(),
            "download failed: 127.0.0.1: refused redirect: downloads from another computer must "
            "use https");
  ASSERT_EQ(server.requests().size(), 1u);  // only the loopback request that was redirected
  EXPECT_EQ(server.requests()[0].path, "/moved");
  EXPECT_EQ(read_all(dest()), "good model");
  EXPECT_EQ(files_in(dir), 1u);

  // With this off even the loopback address must use https. The request count stays at 1, so the
  // refusal comes before a connection.
  options.loopback_http = false;
  st = get("/moved");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().inner(), "downloads must use https");
  EXPECT_EQ(server.requests().size(), 1u);

  for (const char* allowed :
       {"https://downloads.example.com/m.bin", "http://localhost:1/m", "http://127.8.9.10/m",
        "http://[::1]:8080/m", "HTTPS://Example.COM"}) {
    EXPECT_TRUE(check_download_url(allowed, true).ok()) << allowed;
  }
  EXPECT_FALSE(check_download_url("http://localhost:1/m", false).ok());
}

// The chain from "/a" uses a relative location with a query, then an absolute one, and both must
// resolve.
TEST_F(DownloadTest, FollowsRedirectsUpToTheLimit) {
  server.route("GET", "/a", {StubResponse{.status = 301, .headers = {{"Location", "/b?x=1"}}}});
  server.route("GET", "/b",
               {StubResponse{.status = 307, .headers = {{"Location", url("/model")}}}});
  server.route("GET", "/model", {body("redirected model")});
  server.route("GET", "/loop", {StubResponse{.status = 302, .headers = {{"Location", "/loop"}}}});
  server.route("GET", "/nowhere", {StubResponse{.status = 302}});

  Status st = get("/a");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(read_all(dest()), "redirected model");
  EXPECT_EQ(server.requests()[1].target, "/b?x=1");

  st = get("/loop");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().inner(), "download failed: 127.0.0.1: more than 5 redirects");
  // The first request plus the five redirects allowed make six; the sixth redirect is refused
  // without being followed.
  EXPECT_EQ(server.request_count("/loop"), 6u);
  st = get("/nowhere");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().inner(),
            "download failed: 127.0.0.1: the server answered HTTP 302 without a usable location");
  EXPECT_EQ(read_all(dest()), "redirected model");
}

TEST_F(DownloadTest, ACancelledDownloadEndsBeforeItsStallLimitAndKeepsTheOldFile) {
  StubResponse stalled = body("abc");
  stalled.end = StubResponse::End::Stall;
  server.route("GET", "/stalled", {stalled});
  // With a limit this long, only the cancellation can end the transfer within the time checked
  // below.
  options.stall_timeout = 600s;  // far beyond the hang guard below
  std::ofstream(dest()) << "good model";

  std::stop_source stop;
  // Waits for the request to arrive and then a little longer, so that the stop reaches a transfer
  // under way and not one that has yet to start.
  std::thread canceller([&] {
    server.wait_for_requests(1, 30s);
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  Status st = download_to_file(url("/stalled"), dest(), options, {}, stop.get_token());
  const auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().inner(), "download failed: 127.0.0.1: cancelled");
  EXPECT_LT(took, 60s);  // a hang guard
  EXPECT_EQ(read_all(dest()), "good model");
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, AFileThatCannotBeWrittenIsAnIoErrorWithItsPath) {
  server.route("GET", "/model", {body("model")});
  // The parent folder does not exist and is not created, so opening the part file fails with the
  // system's own message.
  const fs::path nowhere = dir / "missing-folder" / "model.bin";
  Status st = download_to_file(url("/model"), nowhere, options);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Io);
  EXPECT_EQ(st.error().inner(),
            "cannot create " + nowhere.string() + ".part: No such file or directory");

  // The destination is a folder: the rename fails and nothing is left behind.
  fs::create_directory(dest());
  st = get("/model");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(dest()));
  EXPECT_FALSE(fs::exists(part()));
}

TEST(DownloadStream, DeliversTheBodyAndStopsOnTheSinksFailure) {
  StubHttpServer server;
  server.route("GET", "/manifest", {StubResponse::text(200, "{\"version\":\"1.0.0\"}")});
  DownloadOptions options;
  std::string got;
  Status st = download_stream(server.base_url() + "/manifest", options,
                              [&](std::string_view bytes) -> Status {
                                // Appends because a body may arrive in several pieces.
                                got.append(bytes);
                                return ok_status();
                              });
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(got, "{\"version\":\"1.0.0\"}");

  st = download_stream(server.base_url() + "/manifest", options,
                       [](std::string_view) -> Status { return AppError::serialization("big"); });
  ASSERT_FALSE(st.ok());
  // The sink's own error comes back unchanged, without the "download failed" text that transfer
  // errors get.
  EXPECT_EQ(st.error(), AppError::serialization("big"));
}

}  // namespace
}  // namespace bml::service
