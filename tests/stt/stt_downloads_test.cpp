/*
 * Follows speech model and engine downloads from a stub server to the files on disk, after testing
 * the ZIP extractor, the name check, the progress points and the server finder alone. A download
 * command only starts a job; the job reports through progress events and a closing done or error
 * event, so tests start it, wait for that event and then inspect the directory. Events pile up
 * over a test, so the fixture's mark has to be moved before another job is awaited. The recurring
 * rule is that a failed job leaves the previous good file or engine as it was, with no partial
 * files beside it.
 */
#include "stt/stt_downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/app_handle.h"
#include "peers/stub_http_server.h"
#include "platform/zip_extract.h"
#include "store/store_fixture.h"

namespace bml {
namespace {

namespace fs = std::filesystem;
using testing::StubHttpServer;
using testing::StubResponse;

// For a symbolic link, mode 0120777, the data is the link's target; for a name ending in a slash
// it is not used.
struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // with the file type bits, as stored by Unix zip tools
};

// A ZIP archive written by libzip, modes and links carried in the external attributes.
std::string make_zip(const fs::path& at, const std::vector<ZipEntry>& entries) {
  // The archive is left at the given path for the extractor and also returned as bytes for the
  // stub server to send. A failure here is a broken setup, so it aborts instead of failing one
  // check.
  int err = 0;
  zip_t* za = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) std::abort();
  for (const auto& e : entries) {
    zip_int64_t idx = 0;
    if (e.name.ends_with('/')) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // libzip borrows this memory and reads it only when the archive is closed, so the entries
      // must live until then. The final 0 tells it not to free the buffer.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      // The raw flag stores the name unconverted, so backslashes and dot-dot parts reach the
      // extractor as written.
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    if (idx < 0) std::abort();
    // Unix modes occupy the upper 16 bits of the attributes: 0100644 is 0x81A4 and is stored as
    // 0x81A40000.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  // The archive is written at this point, so reading it back earlier would find no finished file.
  if (zip_close(za) != 0) std::abort();
  std::ifstream in(at, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every path below `root`, links not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // The default iterator lists a symbolic link without descending into it, so even a link cycle
  // ends.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

TEST(ZipExtract, HostileEntriesNeverWriteOutsideTheTarget) {
  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    bool ok;
  };
  // The chained links need resolving to be caught. From inside d, "d/up" points to the target
  // root; "d/up/.." looks like d when read as text but leads to the root's parent. A file written
  // through a link is refused even if the link stays inside, while a cycle that no file passes
  // through is accepted.
  const Case cases[] = {
      {"dot-dot", {{"../evil", "x"}}, false},
      {"dot-dot inside", {{"a/../../evil", "x"}}, false},
      {"absolute", {{"/abs", "x"}}, false},
      {"backslash", {{"a\\..\\evil", "x"}}, false},
      {"absolute link then a file through it", {{"link", "/etc", 0120777}, {"link/x", "x"}}, false},
      {"link climbing out", {{"d/up", "../../evil", 0120777}}, false},
      {"links chained out", {{"d/up", "..", 0120777}, {"x", "d/up/..", 0120777}}, false},
      {"file through an inside link", {{"sub/", ""}, {"ln", "sub", 0120777}, {"ln/x", "x"}}, false},
      {"a link cycle inside", {{"d/", ""}, {"d/loop", "..", 0120777}, {"d/f", "x"}}, true},
      {"plain tree",
       {{"bin/", "", 040755}, {"bin/server", "#!", 0100755}, {"./README", "r"}},
       true},
      {"library links",
       {{"lib.so.1.2", "elf"},
        {"lib.so.1", "lib.so.1.2", 0120777},
        {"lib.so", "lib.so.1", 0120777}},
       true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The target lies two levels below the temporary directory, so an entry that climbs one or two
    // steps still lands where the comparison sees it.
    const fs::path box = dir.path() / "box";
    fs::create_directories(box / "sibling");
    // This snapshot precedes the archive and the extraction, which is why both are taken out of
    // the later listing before the two are compared.
    const auto before = tree(dir.path());
    make_zip(dir.path() / "a.zip", c.entries);
    auto failed = platform::extract_zip(dir.path() / "a.zip", box / "engine");
    // The extractor returns its failure, so an empty result means success.
    EXPECT_EQ(!failed.has_value(), c.ok) << c.what << ": " << (failed ? failed->text : "");
    if (failed) {
      EXPECT_EQ(failed->stage, platform::ZipFailure::Stage::Extract) << c.what;
    }
    auto after = tree(dir.path());
    // What a refused archive leaves inside its own target is not judged, only what lies around it.
    std::erase_if(after, [](const std::string& p) { return p.starts_with("box/engine"); });
    after.erase("a.zip");
    EXPECT_EQ(after, before) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "evil")) << c.what;
  }
}

TEST(ZipExtract, FilesAreExecutableOrNotAndLinksAreMadeLast) {
  testing::TempDir dir;
  // Only the execute bits of the archive count: no file becomes setuid or writable by others.
  const std::pair<const char*, unsigned> files[] = {{"bin/whisper-server", 0104755},
                                                    {"open-tool", 0100777},
                                                    {"group-tool", 0100710},
                                                    {"data", 0100640},
                                                    {"shared", 0100666},
                                                    {"no-bits", 0100000}};
  std::vector<ZipEntry> entries;
  for (const auto& [name, mode] : files) entries.push_back({name, "x", mode});
  entries.push_back({"current", "bin", 0120777});
  make_zip(dir.path() / "a.zip", entries);
  ASSERT_FALSE(platform::extract_zip(dir.path() / "a.zip", dir.path() / "out"));
  for (const auto& [name, mode] : files) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "out" / name).c_str(), &st), 0) << name;
    // The mask 07777 includes the setuid, setgid and sticky bits, so one that was carried over
    // would show as a difference.
    EXPECT_EQ(st.st_mode & 07777, (mode & 0111) != 0 ? 0755u : 0644u) << name;
  }
  // The link keeps its stored relative target, which still works if the whole directory is moved.
  EXPECT_EQ(fs::read_symlink(dir.path() / "out/current"), "bin");
}

TEST(ZipExtract, TooManyEntriesAndNotAZipAreRefused) {
  testing::TempDir dir;
  make_zip(dir.path() / "a.zip", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // Three entries exceed the limit of two; the fields not named keep their default limits.
  auto failed = platform::extract_zip(dir.path() / "a.zip", dir.path() / "o1", {.max_entries = 2});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stage, platform::ZipFailure::Stage::Extract);
  // Now the count passes and the sizes decide: three files of one byte each exceed two bytes.
  failed = platform::extract_zip(dir.path() / "a.zip", dir.path() / "o2",
                                 {.max_entries = 10, .max_total_bytes = 2});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, "the archive unpacks to more than 2 bytes");
  // The limit is 2 to the power of 31, more than a signed 32-bit integer holds; the ull suffix
  // keeps the shift itself from overflowing.
  failed = platform::extract_zip(dir.path() / "a.zip", dir.path() / "o4",
                                 {.max_total_bytes = 2ull << 30});
  EXPECT_FALSE(failed);
  std::ofstream(dir.path() / "page.zip") << "<html>not a zip</html>";
  failed = platform::extract_zip(dir.path() / "page.zip", dir.path() / "o3");
  ASSERT_TRUE(failed);
  // The separate stage tells a file that is no archive from an archive that cannot be unpacked,
  // and the two lead to different advice for the user.
  EXPECT_EQ(failed->stage, platform::ZipFailure::Stage::NotZip);
}

TEST(SttDownloads, ModelFileNames) {
  for (const std::string good : {"ggml-base.en.bin", "ggml-large-v3_q5.bin", "ggml-x.bin"}) {
    EXPECT_TRUE(stt::is_model_file_name(good)) << good;
  }
  // Among these are names the directory uses for other things, such as the log, the engine and
  // partial files. At least one character must stand between "ggml-" and ".bin". The length of 11
  // keeps the NUL and the ending behind it, so a check that stopped at the NUL would see a
  // different name.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "ggml-.bin", "ggml-a/b.bin", "../ggml-a.bin",
                                "server.log", "engine", "engine-download.zip", "ggml-a.bin.part",
                                "ggml-a b.bin", std::string("ggml-a\0.bin", 11), "GGML-a.bin"}) {
    EXPECT_FALSE(stt::is_model_file_name(bad)) << bad;
  }
}

TEST(SttDownloads, ProgressPointsCountWholeBlocks) {
  stt::ProgressPoints points;
  std::vector<std::uint64_t> seen;
  // Reads of odd sizes reach the same points as full 256 KiB reads would.
  for (std::uint64_t got = 0; got < 5'000'000;) {
    // The last step is cut to the full size. Each step adds 100003 bytes, so the first point is
    // passed at 2100063.
    got = std::min<std::uint64_t>(got + 100'003, 5'000'000);
    if (auto p = points.next(got)) seen.push_back(*p);
  }
  // The values are multiples of 2 MiB and not the exact counts at which they were noticed. The
  // remaining bytes up to 5000000 do not reach the next multiple, so the end is not reported here.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{2'097'152, 4'194'304}));
}

TEST(SttDownloads, TheFinderPicksTheServerAndNeverEntersLinkedDirectories) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, unsigned>> files;  // mode 0: a directory
    std::string found;                                    // empty: nothing
  };
  // A directory stands before the files in it because the loop creates them in this order. A
  // library is passed over even with execute bits, and a server name without them does not count.
  // Letter case does not matter, and the result keeps the spelling found on disk.
  const Case cases[] = {
      {"server over main", {{"main", 0755}, {"whisper-server", 0755}}, "whisper-server"},
      {"fallback in a subdirectory", {{"bin", 0}, {"bin/whisper-cli", 0755}}, "bin/whisper-cli"},
      {"dll and not executable", {{"server.dll", 0755}, {"server", 0644}}, ""},
      {"capitals", {{"Whisper-SERVER", 0755}}, "Whisper-SERVER"},
      {".out counts", {{"server.out", 0755}}, "server.out"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& [name, mode] : c.files) {
      if (mode == 0) {
        fs::create_directories(dir.path() / name);
        continue;
      }
      std::ofstream(dir.path() / name) << "x";
      // Setting the mode after the file is written makes it exact, whatever the process's umask.
      fs::permissions(dir.path() / name, static_cast<fs::perms>(mode));
    }
    auto found = stt::find_server_executable(dir.path());
    EXPECT_EQ(found ? fs::relative(*found, dir.path()).string() : "", c.found) << c.what;
  }
  testing::TempDir dir;
  fs::create_directories(dir.path() / "d");
  // This link leads back to its own parent, so a finder that followed links could go round without
  // end.
  fs::create_directory_symlink("..", dir.path() / "d" / "loop");
  // A server behind a linked directory is not looked at.
  testing::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "whisper-server") << "x";
  fs::permissions(elsewhere.path() / "whisper-server", fs::perms(0755));
  fs::create_directory_symlink(elsewhere.path(), dir.path() / "outside");
  // The only executable can be reached through the second link alone, so finding nothing shows
  // that neither link was entered.
  EXPECT_FALSE(stt::find_server_executable(dir.path()).has_value());
}

class SttDownloadCommands : public testing::StoreFixture {
 protected:
  // The events of `label` up to its done or error event (10 s at most).
  std::vector<testing::RecordingAppHandle::Event> job(const std::string& label) {
    // The whole event list is read again on each round, since the job adds to it from elsewhere
    // while this thread waits.
    for (int i = 0; i < 1000; ++i) {
      std::vector<testing::RecordingAppHandle::Event> mine;
      const auto all = app.events();
      for (std::size_t k = skip_; k < all.size(); ++k) {
        const auto& e = all[k];
        // The label separates model jobs from engine jobs. Two model jobs at once share it, so
        // this helper cannot tell them apart.
        if (e.name.starts_with("localstt:download:") && e.payload["label"] == label) {
          mine.push_back(e);
        }
      }
      // The job counts as ended when the latest matching event is not a progress event. An end
      // event from an earlier job with the same label would satisfy this too, unless the mark has
      // been moved past it.
      if (!mine.empty() && !mine.back().name.ends_with(":progress")) return mine;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no end event for " << label;
    return {};
  }
  // This moves a mark and leaves the recorded events in place, so it has to be called before the
  // next job starts and not after.
  void clear_events() { skip_ = app.events().size(); }
  std::size_t skip_ = 0;
  // The method shares its name with the namespace; stt:: still works in the tests because lookup
  // before :: ignores functions.
  fs::path stt() { return dir.path() / "stt"; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  StubHttpServer server;
};

TEST_F(SttDownloadCommands, ModelDownloadsReportProgressAndKeepAGoodFile) {
  // 5000000 bytes pass two reporting points of 2 MiB each, and the end of the body adds a third
  // event with the full size.
  const std::string big(5'000'000, 'm');
  server.route("GET", "/big.bin", {StubResponse::text(200, big, "application/octet-stream")});
  ok("local_stt_download_model",
     {{"url", server.base_url() + "/big.bin"}, {"filename", "ggml-big.bin"}});
  auto events = job("model");
  std::vector<Json> progress;
  for (const auto& e : events) {
    if (e.name == "localstt:download:progress") progress.push_back(e.payload);
  }
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].dump(), R"({"label":"model","received":2097152,"total":5000000})");
  EXPECT_EQ(progress[1]["received"], 4'194'304);
  EXPECT_EQ(progress[2]["received"], 5'000'000);
  EXPECT_EQ(events.back().name, "localstt:download:done");
  EXPECT_EQ(events.back().payload.dump(),
            Json({{"label", "model"}, {"path", (stt() / "ggml-big.bin").string()}}).dump());
  EXPECT_EQ(read(stt() / "ggml-big.bin"), big);

  // A failed download leaves the good file, and no partial file.
  server.route("GET", "/big.bin", {StubResponse::text(404, "gone")});
  clear_events();
  ok("local_stt_download_model",
     {{"url", server.base_url() + "/big.bin"}, {"filename", "ggml-big.bin"}});
  events = job("model");
  // A single event means that the 404 was refused before progress was reported, so its error page
  // was not counted as data.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "localstt:download:error");
  EXPECT_EQ(events[0].payload["message"],
            "io error: download failed: 127.0.0.1: the server answered HTTP 404");
  EXPECT_EQ(read(stt() / "ggml-big.bin"), big);
  // The listing covers the whole directory, so a leftover under another name would be noticed as
  // well.
  EXPECT_EQ(tree(stt()), (std::set<std::string>{"ggml-big.bin"}));
}

TEST_F(SttDownloadCommands, ABodyOfUnknownLengthIsHeldToTheListedSizeAndAnEmptyOneIsRefused) {
  const fs::path model = stt() / "ggml-a.bin";
  fs::create_directories(stt());
  // Each failing case below has to find exactly this text again afterwards.
  std::ofstream(model) << "good model";
  StubResponse close_delimited = StubResponse::text(200, "abc", "application/octet-stream");
  // Without a length header the body ends when the connection closes, so a cut transfer looks just
  // like a complete one. Only the listed size can tell them apart.
  close_delimited.no_length = true;
  server.route("GET", "/nolen", {close_delimited});
  server.route("GET", "/empty", {StubResponse::text(200, "", "application/octet-stream")});
  StubResponse empty_nolen = StubResponse::text(200, "", "application/octet-stream");
  empty_nolen.no_length = true;
  server.route("GET", "/empty-nolen", {empty_nolen});
  // The one case that succeeds stands last because it overwrites the file the others are compared
  // with. An empty body has its own message even where a size is listed.
  const struct {
    const char* path;
    std::optional<std::uint64_t> listed;
    std::string message;  // empty: done
  } cases[] = {
      // The body ended with the connection after fewer bytes than the list gives: cut.
      {"/nolen", 5, "io error: download failed: 127.0.0.1: received 3 bytes where 5 were expected"},
      {"/nolen", 2, "io error: download failed: 127.0.0.1: received 3 bytes where 2 were expected"},
      {"/empty", std::nullopt,
       "io error: download failed: 127.0.0.1: the server sent an empty body"},
      {"/empty-nolen", 3, "io error: download failed: 127.0.0.1: the server sent an empty body"},
      {"/nolen", 3, ""},
  };
  for (const auto& c : cases) {
    clear_events();
    Json args = {{"url", server.base_url() + c.path}, {"filename", "ggml-a.bin"}};
    if (c.listed) args["expectedSize"] = *c.listed;
    ok("local_stt_download_model", args);
    auto events = job("model");
    ASSERT_FALSE(events.empty());
    if (c.message.empty()) {
      EXPECT_EQ(events.back().name, "localstt:download:done") << c.path;
      // The total is 0 because the server gave no length; the listed size of 3 is used for
      // checking and does not appear here.
      EXPECT_EQ(events.front().payload.dump(), R"({"label":"model","received":3,"total":0})");
      EXPECT_EQ(read(model), "abc");
    } else {
      ASSERT_EQ(events.size(), 1u) << c.path;
      EXPECT_EQ(events[0].payload["message"], c.message) << c.path;
      EXPECT_EQ(read(model), "good model") << c.path;
    }
    EXPECT_EQ(tree(stt()), (std::set<std::string>{"ggml-a.bin"})) << c.path;
  }
  // Without a listed size a body of unknown length is taken as it comes.
  fs::remove(model);
  clear_events();
  ok("local_stt_download_model",
     {{"url", server.base_url() + "/nolen"}, {"filename", "ggml-a.bin"}});
  EXPECT_EQ(job("model").back().name, "localstt:download:done");
  // The file was removed beforehand, since the last case left the same three bytes and would have
  // hidden a download that wrote nothing.
  EXPECT_EQ(read(model), "abc");
}

TEST_F(SttDownloadCommands, AListedSizeHoldsWhateverLengthTheServerAnnounces) {
  const fs::path model = stt() / "ggml-a.bin";
  fs::create_directories(stt());
  // The existing file has exactly the listed size, so its survival can only be judged by content.
  const std::string good(2'000'000, 'g');
  std::ofstream(model, std::ios::binary) << good;
  // Whole bodies with their own Content-Length: a shorter and a longer file than listed.
  server.route("GET", "/short.bin",
               {StubResponse::text(200, std::string(1'000'000, 's'), "application/octet-stream")});
  server.route("GET", "/long.bin",
               {StubResponse::text(200, std::string(2'000'001, 'l'), "application/octet-stream")});
  server.route("GET", "/right.bin",
               {StubResponse::text(200, std::string(2'000'000, 'r'), "application/octet-stream")});
  // The refusals quote the announced length, not a count of received bytes: one file is a million
  // bytes short, the other a single byte too long. The matching file comes last because it
  // replaces the one that must survive the first two.
  const struct {
    const char* path;
    std::string message;  // empty: done
  } cases[] = {
      {"/short.bin",
       "io error: download failed: 127.0.0.1: the server announced 1000000 bytes where 2000000 "
       "were expected"},
      {"/long.bin",
       "io error: download failed: 127.0.0.1: the server announced 2000001 bytes where 2000000 "
       "were expected"},
      {"/right.bin", ""},
  };
  for (const auto& c : cases) {
    clear_events();
    ok("local_stt_download_model", {{"url", server.base_url() + c.path},
                                    {"filename", "ggml-a.bin"},
                                    {"expectedSize", good.size()}});
    auto events = job("model");
    ASSERT_FALSE(events.empty()) << c.path;
    if (c.message.empty()) {
      EXPECT_EQ(events.back().name, "localstt:download:done") << c.path;
      // Compared whole, not printed: two megabytes each.
      EXPECT_TRUE(read(model) == std::string(2'000'000, 'r'));
    } else {
      EXPECT_EQ(events.back().name, "localstt:download:error") << c.path;
      EXPECT_EQ(events.back().payload["message"], c.message) << c.path;
      EXPECT_TRUE(read(model) == good) << c.path;
    }
    EXPECT_EQ(tree(stt()), (std::set<std::string>{"ggml-a.bin"})) << c.path;
  }
}

TEST_F(SttDownloadCommands, OneDownloadPerFileAtATime) {
  const std::string first(300'000, '1');
  StubResponse slow = StubResponse::text(200, first, "application/octet-stream");
  // The delay keeps the first job running while the calls below are made; without it the job might
  // end first and the name would be free.
  slow.delay_before_status = std::chrono::milliseconds(600);
  server.route("GET", "/one.bin", {slow});
  server.route("GET", "/two.bin",
               {StubResponse::text(200, std::string(300'000, '2'), "application/octet-stream")});
  ok("local_stt_download_model",
     {{"url", server.base_url() + "/one.bin"}, {"filename", "ggml-a.bin"}});
  // A second download of the same name while the first runs is refused and starts nothing.
  Json refused = failure("local_stt_download_model",
                         {{"url", server.base_url() + "/two.bin"}, {"filename", "ggml-a.bin"}});
  EXPECT_EQ(
      refused.dump(),
      R"({"code":"INVALID","message":"invalid input: ggml-a.bin is already being downloaded"})");
  // Another name is free.
  ok("local_stt_download_model",
     {{"url", server.base_url() + "/two.bin"}, {"filename", "ggml-b.bin"}});
  // Both jobs carry the label "model", so their done events are counted together. If the time runs
  // out the loop just ends, and the checks after it report what is missing.
  for (int i = 0; i < 1000; ++i) {
    int ends = 0;
    for (const auto& e : app.events()) ends += e.name == "localstt:download:done" ? 1 : 0;
    if (ends == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read(stt() / "ggml-a.bin"), first);
  // One request belongs to ggml-b.bin, so the refused call did not contact the server.
  EXPECT_EQ(server.request_count("/two.bin"), 1u);
  EXPECT_EQ(tree(stt()), (std::set<std::string>{"ggml-a.bin", "ggml-b.bin"}));
  // Once the first has ended the name is free again.
  clear_events();
  // This call follows directly on the done events, so a job has to give up its claim on the name
  // before it announces its end.
  ok("local_stt_download_model",
     {{"url", server.base_url() + "/two.bin"}, {"filename", "ggml-a.bin"}});
  EXPECT_EQ(job("model").back().name, "localstt:download:done");
  EXPECT_EQ(read(stt() / "ggml-a.bin"), std::string(300'000, '2'));

  // The engine likewise: its archive, "engine.new" and the swap are one job's.
  StubResponse slow_zip = StubResponse::text(404, "later");
  // The answer is a failure on purpose: the test needs only a job that stays busy for a while, not
  // an archive.
  slow_zip.delay_before_status = std::chrono::milliseconds(600);
  server.route("GET", "/e.zip", {slow_zip});
  clear_events();
  ok("local_stt_download_engine", {{"url", server.base_url() + "/e.zip"}});
  EXPECT_EQ(
      failure("local_stt_download_engine", {{"url", server.base_url() + "/e.zip"}}).dump(),
      R"({"code":"INVALID","message":"invalid input: the engine is already being downloaded"})");
  // The refused second call adds no event of its own, as its error went straight back to the
  // caller.
  EXPECT_EQ(job("engine").size(), 1u);
  for (int i = 0; i < 3000 && server.request_count("/e.zip") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.request_count("/e.zip"), 1u);
}

TEST_F(SttDownloadCommands, PartialFilesLeftByEarlierRunsAreRemovedByTheNextDownload) {
  fs::create_directories(stt());
  // Left by runs that were killed mid-download: of this name, and of names the user may never
  // download again.
  const std::vector<std::string> leftovers = {"ggml-a.bin.part", "ggml-other.bin.part",
                                              "engine-download.zip.part"};
  // The first round fails and the second succeeds, with the leftovers laid down again each time,
  // so the cleaning cannot depend on the outcome.
  for (const char* answer : {"404", "200"}) {
    for (const auto& name : leftovers) std::ofstream(stt() / name) << "left by a killed run";
    // One side is made a std::string because comparing two char pointers would compare addresses.
    server.route("GET", "/m.bin",
                 {answer == std::string("404")
                      ? StubResponse::text(404, "gone")
                      : StubResponse::text(200, "model", "application/octet-stream")});
    clear_events();
    ok("local_stt_download_model",
       {{"url", server.base_url() + "/m.bin"}, {"filename", "ggml-a.bin"}});
    job("model");
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(stt() / name)) << answer << name;
  }
  EXPECT_EQ(read(stt() / "ggml-a.bin"), "model");
  // The engine's job clears them too.
  for (const auto& name : leftovers) std::ofstream(stt() / name) << "left by a killed run";
  server.route("GET", "/e.zip", {StubResponse::text(404, "gone")});
  clear_events();
  ok("local_stt_download_engine", {{"url", server.base_url() + "/e.zip"}});
  job("engine");
  // The model downloaded earlier survives the cleaning; only the partial files go.
  EXPECT_EQ(tree(stt()), (std::set<std::string>{"ggml-a.bin"}));
}

TEST_F(SttDownloadCommands, AnUnusableModelUrlIsAFailedDownload) {
  for (const std::string url : {"", "ftp://127.0.0.1/m.bin", "not a url", "http://"}) {
    clear_events();
    // The command itself succeeds even for an unusable address, and the error arrives as the job's
    // only event.
    ok("local_stt_download_model", {{"url", url}, {"filename", "ggml-a.bin"}});
    auto events = job("model");
    ASSERT_EQ(events.size(), 1u) << url;
    EXPECT_EQ(events[0].payload["message"],
              "io error: download failed: the download address is not an http or https URL")
        << url;
  }
  // The address is rejected before a connection is tried, including the one that names the stub's
  // host with another scheme.
  EXPECT_EQ(server.requests().size(), 0u);
}

// Records events like the test handle, and throws from the first progress event, as a failing
// lower layer might.
class ThrowingAppHandle final : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    // The job may emit while the test polls the list from its own thread, so both take the lock.
    std::lock_guard lock(mu_);
    // Only the first progress event throws, and it is not recorded. Later ones pass, which lets a
    // second download through the same handle finish.
    if (event == "localstt:download:progress" && !thrown_) {
      thrown_ = true;
      throw boost::system::system_error(boost::asio::error::no_buffer_space, "emit");
    }
    events_.push_back({std::string(event), payload});
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
  std::vector<testing::RecordingAppHandle::Event> events() const {
    // The caller gets a copy made under the lock and can read it while new events arrive.
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  bool thrown_ = false;
  std::vector<testing::RecordingAppHandle::Event> events_;
};

TEST_F(SttDownloadCommands, AnExceptionInAJobEndsItWithItsErrorEvent) {
  server.route("GET", "/m.bin", {StubResponse::text(200, "model", "application/octet-stream")});
  ThrowingAppHandle throwing;
  // The job is started directly and not through the command, because the fixture's own handle does
  // not throw.
  ASSERT_TRUE(
      stt::start_model_download(throwing, stt(), server.base_url() + "/m.bin", "ggml-a.bin").ok());
  std::vector<testing::RecordingAppHandle::Event> events;
  for (int i = 0; i < 1000 && events.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    events = throwing.events();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "localstt:download:error");
  // "emit" is the context given where the exception was thrown, and the rest is the system's text
  // for the error code. The usual download prefix shows that the job turned the exception into a
  // normal failure.
  EXPECT_EQ(
      events[0].payload.dump(),
      R"({"label":"model","message":"io error: download failed: emit: No buffer space available"})");
  // The job's claim went with it: the same file downloads again.
  ASSERT_TRUE(
      stt::start_model_download(throwing, stt(), server.base_url() + "/m.bin", "ggml-a.bin").ok());
  // The error from the first run stays in the list; the second run adds one progress and one done
  // event, which makes three.
  for (int i = 0; i < 1000 && throwing.events().size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(throwing.events().back().name, "localstt:download:done");
  EXPECT_EQ(read(stt() / "ggml-a.bin"), "model");
}

TEST_F(SttDownloadCommands, ABadModelFileNameIsRefusedBeforeAnyJob) {
  for (const std::string name : {"a/b", "..", "server.log", "ggml-x.bin/"}) {
    Json e = failure("local_stt_download_model",
                     {{"url", server.base_url() + "/m"}, {"filename", name}});
    EXPECT_EQ(e["code"], "INVALID") << name;
  }
  // Showing that nothing happened needs some waiting: a job started by mistake gets this time to
  // send an event or a request.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SttDownloadCommands, EngineUrlsThatAreNotHttpGetTheGuidance) {
  // The scheme check is case-sensitive here, so an address in capitals gets the same guidance as
  // plain words like "auto".
  for (const std::string url : {"auto", "", "HTTPS://127.0.0.1/e.zip", "cuda12"}) {
    clear_events();
    ok("local_stt_download_engine", {{"url", url}});
    auto events = job("engine");
    ASSERT_EQ(events.size(), 1u) << url;
    EXPECT_EQ(events[0].payload["message"], "unsupported: " + std::string(stt::kEngineGuidance));
  }
  // The length pins the fixed text without repeating it, so a change of wording has to be made
  // here too if it alters the size.
  EXPECT_EQ(stt::kEngineGuidance.size(), 306u);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SttDownloadCommands, AnEngineArchiveIsUnpackedSwappedInAndReportedWithItsChecksum) {
  testing::TempDir build;
  // Both programs are executable and have names the finder accepts, so the reported path also
  // shows which one it prefers.
  const std::string zip = make_zip(
      build.path() / "e.zip",
      {{"bin/", "", 040755}, {"bin/whisper-server", "#!", 0100755}, {"bin/main", "#!", 0100755}});
  server.route("GET", "/e.zip", {StubResponse::text(200, zip, "application/zip")});
  fs::create_directories(stt() / "engine");
  // This file must be gone afterwards, which shows that the directory is replaced and not merged
  // with the new content.
  std::ofstream(stt() / "engine" / "stale") << "old";
  // The spaces and the newline around the address must be trimmed before it is used.
  ok("local_stt_download_engine", {{"url", "  " + server.base_url() + "/e.zip \n"}});
  auto events = job("engine");
  ASSERT_EQ(events.back().name, "localstt:download:done") << events.back().payload.dump();
  const Json& done = events.back().payload;
  EXPECT_EQ(done["path"], (stt() / "engine" / "bin" / "whisper-server").string());
  // A SHA-256 digest has 32 bytes, written as 64 hexadecimal digits.
  EXPECT_EQ(done["sha256"].get<std::string>().size(), 64u);
  // Neither the archive nor a working directory for unpacking may remain next to the engine.
  EXPECT_EQ(tree(stt()), (std::set<std::string>{"engine", "engine/bin", "engine/bin/whisper-server",
                                                "engine/bin/main"}));

  // Each of the failing downloads that follow is measured against this listing.
  const std::set<std::string> working = tree(stt());

  // An HTML page: refused and removed; the engine is untouched.
  server.route("GET", "/page", {StubResponse::text(200, "<html>sign in</html>", "text/html")});
  clear_events();
  ok("local_stt_download_engine", {{"url", server.base_url() + "/page"}});
  events = job("engine");
  ASSERT_EQ(events.back().name, "localstt:download:error");
  // Only the start is compared, because the rest depends on the text of the lower layer.
  EXPECT_TRUE(events.back().payload["message"].get<std::string>().starts_with(
      "io error: not a valid .zip (check the engine URL): "));
  EXPECT_EQ(tree(stt()), working);

  // A hostile archive: refused, and the working engine stays in place.
  const std::string evil = make_zip(build.path() / "x.zip", {{"../evil", "x"}});
  server.route("GET", "/x.zip", {StubResponse::text(200, evil, "application/zip")});
  clear_events();
  ok("local_stt_download_engine", {{"url", server.base_url() + "/x.zip"}});
  events = job("engine");
  // This file is a proper archive, so it gets past the format check and fails in unpacking, with a
  // different message from the page above.
  EXPECT_TRUE(
      events.back().payload["message"].get<std::string>().starts_with("io error: unzip failed: "));
  EXPECT_EQ(tree(stt()), working);
  EXPECT_FALSE(fs::exists(dir.path() / "evil"));

  // No server inside: NotFound, and the working engine stays where the stored path points.
  const std::string none =
      make_zip(build.path() / "n.zip", {{"server.dll", "x", 0100755}, {"README", "r", 0100644}});
  server.route("GET", "/n.zip", {StubResponse::text(200, none, "application/zip")});
  clear_events();
  ok("local_stt_download_engine", {{"url", server.base_url() + "/n.zip"}});
  events = job("engine");
  EXPECT_EQ(events.back().payload["message"],
            "not found: no server .exe found inside the engine zip");
  EXPECT_EQ(tree(stt()), working);
  // The names alone would not show a swapped file, so the content is read as well.
  EXPECT_EQ(read(stt() / "engine" / "bin" / "whisper-server"), "#!");

  // An empty answer is no archive either.
  server.route("GET", "/empty.zip", {StubResponse::text(200, "", "application/zip")});
  clear_events();
  ok("local_stt_download_engine", {{"url", server.base_url() + "/empty.zip"}});
  // The empty body is caught as a failed download, before the file is looked at as an archive.
  EXPECT_EQ(job("engine").back().payload["message"],
            "io error: download failed: 127.0.0.1: the server sent an empty body");
  EXPECT_EQ(tree(stt()), working);

  // A second good archive replaces the engine whole.
  const std::string next =
      make_zip(build.path() / "f.zip", {{"server", "v2", 0100755}, {"lib.so", "l", 0100644}});
  server.route("GET", "/f.zip", {StubResponse::text(200, next, "application/zip")});
  clear_events();
  ok("local_stt_download_engine", {{"url", server.base_url() + "/f.zip"}});
  events = job("engine");
  ASSERT_EQ(events.back().name, "localstt:download:done") << events.back().payload.dump();
  EXPECT_EQ(events.back().payload["path"], (stt() / "engine" / "server").string());
  // The old bin directory is gone and the server now lies at the top, so the reported path changes
  // with the layout of the archive.
  EXPECT_EQ(tree(stt()), (std::set<std::string>{"engine", "engine/server", "engine/lib.so"}));
}

}  // namespace
}  // namespace bml
