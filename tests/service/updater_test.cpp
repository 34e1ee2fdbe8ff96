/*
 * Tests the update path against a loopback server: reading a manifest, choosing a newer version,
 * downloading the build, checking its minisign signature and putting it in place of the
 * executable. A successful check yields an offer whose rid goes to download and then to install,
 * in that order. The earlier tests call version parsing, manifest reading and file replacement
 * directly. The later ones share a fixture with a temporary directory, the server and a trusted
 * signer, and judge results by the files left on disk as well as by the returned status.
 */
#include "service/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/minisign_signer.h"
#include "peers/stub_http_server.h"
#include "util/base64.h"

namespace bml::service {
namespace {

namespace fs = std::filesystem;
using testing::MinisignSigner;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream closes at the end of its statement, so the bytes are written before the mode
// is set. Setting the mode explicitly also gives the exact bits asked for, whatever the umask is.
void write_file(const fs::path& p, std::string_view bytes, fs::perms mode) {
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string and not a literal.
    std::string t = (fs::temp_directory_path() / "bml-updater-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    // The error_code overloads keep the destructor from throwing. Owner rights are put back first,
    // since removal has to list and change the directory.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

// The stand-in serves fixed bodies by path; paths starting with "/nolength/" are sent without
// a Content-Length, ended by closing the connection. Anything else answers 404.
class LoopbackServer {
 public:
  void set(const std::string& path, std::string body) {
    auto r = testing::StubResponse::text(200, std::move(body), "application/octet-stream");
    r.no_length = path.starts_with("/nolength/");
    stub_.route("GET", path, {r});
  }
  // Routes the path to a 404, which lets a test take away a build that it served earlier.
  void gone(const std::string& path) {
    stub_.route("GET", path, {testing::StubResponse::text(404, "gone")});
  }
  std::string url(const std::string& path) const { return stub_.base_url() + path; }

 private:
  testing::StubHttpServer stub_;
};

// Builds the manifest for the platform the test runs on. The signature field holds base64 of the
// whole minisign text, so a reader has to decode it before it can parse it.
std::string manifest(std::string_view version, std::string_view url, std::string_view minisig) {
  Json platforms = Json::object();
  platforms[std::string(update_platform())] = {{"url", url}, {"signature", base64_encode(minisig)}};
  return Json{{"version", version},
              {"notes", "Faster answers"},
              {"pub_date", "2025-03-01T09:15:02Z"},
              {"platforms", platforms}}
      .dump();
}

#ifdef BML_TEST_BUILD
TEST(UpdaterConfig, ATestBuildWithoutALoopbackEndpointHasNone) {
  // The compiled endpoint is never used, so no test reaches the real site.
  ::unsetenv("BML_TEST_UPDATER_ENDPOINT");
  ::unsetenv("BML_TEST_UPDATER_PUBKEY");
  // A real public key is needed even though no endpoint will be left: the settings call fails on a
  // key it cannot decode, as the end of this test shows.
  const MinisignSigner signer;
  auto settings =
      updater_settings({"https://brindlemark.app/updates/latest.json"},
                       base64_encode(signer.public_key_file()), fs::temp_directory_path());
  ASSERT_TRUE(settings.ok()) << settings.error().message();
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_TRUE(settings->allow_http);
  EXPECT_EQ(settings->download_dir, fs::temp_directory_path() / "updates");
  Updater updater(*settings);
  // With no endpoint left, check fails with its own error kind, which keeps this state apart from
  // a network failure and from having no newer version.
  auto offline = updater.check();
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().kind(), ErrorKind::Unsupported);

  auto bad_key = updater_settings({}, "%%%", fs::temp_directory_path());
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().kind(), ErrorKind::Crypto);
}
#endif

TEST(SemVer, OrdersBySemverPrecedence) {
  // Each version orders strictly before the next.
  const char* ascending[] = {
      "0.1.9",      "0.1.35",       "0.2.0-alpha",   "0.2.0-alpha.1", "0.2.0-alpha.beta",
      "0.2.0-beta", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",    "0.2.0",
      "0.10.0",     "1.0.0",        "10.0.0"};
  // Compares neighbours in both directions. The list covers numeric comparison (0.1.9 before
  // 0.1.35, beta.2 before beta.11), a numeric identifier before a textual one (alpha.1 before
  // alpha.beta), and a release after its own pre-releases.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata after the plus sign takes no part in ordering, so the two compare as equal.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);

  // Besides wrong shapes, the list has leading zeros, empty identifiers, a trailing blank and a
  // major number of twenty digits, which does not fit in 64 bits and must be refused instead of
  // wrapping.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.x",
        "-1.2.3", "1.2.3-a..b", "1.2.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Manifest, OffersOnlyANewerBuildForThisPlatform) {
  const MinisignSigner signer;
  const std::string sig = signer.sign("build");
  const std::string url = "https://brindlemark.app/builds/0.2.0";

  // The result has two layers: the outer one says whether the manifest could be read, the inner
  // optional whether it offers something newer. The final false disallows plain HTTP downloads.
  auto newer = read_manifest(manifest("0.2.0", url, sig), "0.1.35", update_platform(), false);
  ASSERT_TRUE(newer.ok()) << newer.error().message();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "0.2.0");
  EXPECT_EQ((*newer)->url, url);
  EXPECT_EQ((*newer)->notes, "Faster answers");
  EXPECT_EQ((*newer)->pub_date, "2025-03-01T09:15:02Z");
  // The signature comes back as the decoded minisign text, not as the base64 form that the
  // manifest carries.
  EXPECT_EQ((*newer)->signature, sig);

  // An older or equal version is a success with an empty optional, not an error. 0.1.35-rc.1
  // belongs here because a pre-release ranks below the 0.1.35 that is running.
  for (const char* same_or_older : {"0.1.35", "0.1.34", "0.1.35-rc.1"}) {
    auto r = read_manifest(manifest(same_or_older, url, sig), "0.1.35", update_platform(), false);
    ASSERT_TRUE(r.ok()) << same_or_older;
    EXPECT_FALSE(r->has_value()) << same_or_older;
  }

  // Notes and date may be absent.
  Json minimal = Json::parse(manifest("0.2.0", url, sig));
  minimal.erase("notes");
  minimal.erase("pub_date");
  auto r = read_manifest(minimal.dump(), "0.1.35", update_platform(), false);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_FALSE((*r)->notes);
}

TEST(Manifest, RefusesMalformedManifestsAndPlainHttpDownloads) {
  const MinisignSigner signer;
  const std::string sig = signer.sign("build");
  const std::string url = "https://brindlemark.app/builds/0.2.0";
  Json good = Json::parse(manifest("0.2.0", url, sig));
  const std::string platform(update_platform());
  // Applies one edit to a fresh copy of the valid manifest, so each case fails for its own reason
  // and edits do not add up.
  auto with = [&](auto edit) {
    Json j = good;
    edit(j);
    return j.dump();
  };

  struct Case {
    const char* name;
    std::string body;
    ErrorKind kind;
  };
  // Malformed content is expected as Serialization and a download URL with a refused scheme as
  // Invalid, so callers can tell a broken manifest from a disallowed address.
  const Case cases[] = {
      {"not json", "{", ErrorKind::Serialization},
      {"array", "[]", ErrorKind::Serialization},
      {"no version", with([](Json& j) { j.erase("version"); }), ErrorKind::Serialization},
      {"bad version", with([](Json& j) { j["version"] = "latest"; }), ErrorKind::Serialization},
      {"numeric notes", with([](Json& j) { j["notes"] = 3; }), ErrorKind::Serialization},
      {"no platforms", with([](Json& j) { j.erase("platforms"); }), ErrorKind::Serialization},
      {"other platform only", with([&](Json& j) {
         // Moves the valid entry to another platform's key, so the lookup for this platform finds
         // nothing although the entry itself is well formed.
         j["platforms"] = {{"windows-x86_64", j["platforms"][platform]}};
       }),
       ErrorKind::Serialization},
      {"no signature", with([&](Json& j) { j["platforms"][platform].erase("signature"); }),
       ErrorKind::Serialization},
      {"signature not base64",
       with([&](Json& j) { j["platforms"][platform]["signature"] = "%%%"; }),
       ErrorKind::Serialization},
      {"signature not minisign",
       with([&](Json& j) { j["platforms"][platform]["signature"] = base64_encode("hello"); }),
       ErrorKind::Serialization},
      {"http download",
       with([&](Json& j) { j["platforms"][platform]["url"] = "http://brindlemark.app/b"; }),
       ErrorKind::Invalid},
      {"file download",
       with([&](Json& j) { j["platforms"][platform]["url"] = "file:///etc/passwd"; }),
       ErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.body, "0.1.35", update_platform(), false);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().message();
  }
  // Refused while parsing, before any value is built.
  auto deep = read_manifest(std::string(65000, '[') + std::string(65000, ']'), "0.1.35",
                            update_platform(), false);
  // A plain array would be refused anyway, as the "[]" case shows, so the message is checked to
  // prove that the depth limit was the cause.
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().message().find("nested deeper than"), std::string::npos)
      << deep.error().message();

  // The flag opens plain HTTP and nothing more: with it set, ftp and text that is not a URL are
  // still refused.
  EXPECT_TRUE(check_update_url("https://brindlemark.app/updates/latest.json", false).ok());
  EXPECT_FALSE(check_update_url("http://brindlemark.app/updates/latest.json", false).ok());
  EXPECT_TRUE(check_update_url("http://127.0.0.1:8080/latest.json", true).ok());
  EXPECT_FALSE(check_update_url("ftp://brindlemark.app/latest.json", true).ok());
  EXPECT_FALSE(check_update_url("not a url", true).ok());
}

TEST(ReplaceExecutable, ReplacesAtomicallyWithMode0755) {
  TempDir dir;
  const fs::path exe = dir.path / "brindlemark";
  // The old file starts as 0600, so finding 0755 afterwards shows that the mode is set by the
  // replacement and not carried over.
  write_file(exe, "old build", fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(replace_executable(exe, "new build").ok());

  EXPECT_EQ(read_all(exe), "new build");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and keeps the permission, setuid,
  // setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Only the executable is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(ReplaceExecutable, RefusesAFileThisUserCannotWriteAndLeavesItAlone) {
  // Run as an unprivileged user (root passes every permission check).
  TempDir dir;
  // mkdtemp creates the directory for its owner alone. When the child switches to another user, it
  // needs read and search rights here to reach the targets below.
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                fs::perms::group_read | fs::perms::others_read);
  const fs::path locked_dir = dir.path / "system";
  const fs::path open_dir = dir.path / "open";
  fs::create_directory(locked_dir);
  fs::create_directory(open_dir);
  fs::permissions(locked_dir, fs::perms(0755));
  fs::permissions(open_dir, fs::perms(0777));
  // The two targets separate the two conditions: one file is writable but its directory is not,
  // the other is read-only in a directory open to all. Replacement has to refuse both.
  const fs::path in_locked_dir = locked_dir / "writable-file";
  const fs::path locked_file = open_dir / "read-only-file";
  write_file(in_locked_dir, "old", fs::perms(0666));
  write_file(locked_file, "old", fs::perms(0755));
  const uid_t me = ::getuid();

  // The user change happens in a child process because it cannot be undone there; the parent keeps
  // its rights for checking and cleaning up. The child leaves through _exit, so it does not run
  // the TempDir destructor and delete files the parent still needs.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first: once the user id is no longer root, the process may not switch
    // its group.
    if (me == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    // A non-root user owns these paths, so 0755 would still let the child write. Taking away the
    // owner's write bit creates the refusal.
    if (me != 0) {
      // Without root the directory itself can be locked.
      ::chmod(locked_dir.c_str(), 0555);
      ::chmod(locked_file.c_str(), 0555);
    }
    for (const auto& target : {in_locked_dir, locked_file}) {
      Status st = replace_executable(target, "new");
      if (st.ok()) _exit(1);
      // Both the kind and the wording are checked, so a failure for some other reason ends with
      // code 2 and not as a pass.
      if (st.error().kind() != ErrorKind::Unsupported ||
          st.error().message().find("not writable by you") == std::string::npos) {
        _exit(2);
      }
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child exited normally, so a child killed by a signal
  // fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: wrong error, 3: setuid failed";
  // Gives the owner write access again, without which a non-root cleanup could not remove the file
  // inside.
  fs::permissions(locked_dir, fs::perms(0755));
  EXPECT_EQ(read_all(in_locked_dir), "old");
  EXPECT_EQ(read_all(locked_file), "old");
  // One entry in each directory shows that the refused attempts left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(locked_dir), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(open_dir), fs::directory_iterator()), 1);
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Prepares an installed 0.1.35 and settings that trust the given signer's key. The first
  // endpoint has no route and answers 404, so a check has to move on to the second. Plain HTTP is
  // allowed because the loopback server speaks it. Calling this again resets the executable to the
  // old build.
  UpdaterSettings settings(const MinisignSigner& trusted) {
    UpdaterSettings s;
    s.endpoints = {server.url("/missing.json"), server.url("/latest.json")};
    auto key = minisign::parse_public_key(trusted.public_key_file());
    // A function that returns a value cannot use the ASSERT macros, so a bad key aborts the run.
    if (!key.ok()) std::abort();
    s.key = *key;
    // Not created here: the updater has to make this directory itself, and the tests count its
    // files only after a download attempt.
    s.download_dir = dir.path / "cache" / "updates";
    s.executable = dir.path / "bin" / "brindlemark";
    s.current_version = "0.1.35";
    s.allow_http = true;
    fs::create_directories(s.executable.parent_path());
    write_file(s.executable, "old build", fs::perms(0755));
    return s;
  }

  // Records each progress call as bytes so far and optional total. The callback keeps a pointer to
  // this object, which therefore has to outlive the download.
  struct Progress {
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
    ProgressFn fn() {
      return [this](std::uint64_t d, std::optional<std::uint64_t> t) { calls.emplace_back(d, t); };
    }
  };

  std::size_t files_in(const fs::path& p) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(p), fs::directory_iterator()));
  }

  TempDir dir;
  LoopbackServer server;
  MinisignSigner signer;
};

TEST_F(UpdaterTest, AGoodSignatureDownloadsWithProgressAndInstalls) {
  const std::string build = "#!/bin/sh\necho new\n" + std::string(300000, 'n');
  server.set("/builds/0.2.0", build);
  server.set("/latest.json", manifest("0.2.0", server.url("/builds/0.2.0"), signer.sign(build)));
  auto s = settings(signer);
  Updater updater(s);

  auto offer = updater.check();  // the first endpoint answers 404; the second one is used
  ASSERT_TRUE(offer.ok()) << offer.error().message();
  ASSERT_TRUE(offer->is_object());
  EXPECT_EQ((*offer)["version"], "0.2.0");
  EXPECT_EQ((*offer)["currentVersion"], "0.1.35");
  EXPECT_EQ((*offer)["body"], "Faster answers");
  EXPECT_EQ((*offer)["date"], "2025-03-01T09:15:02Z");
  // The rid ties the later calls to this offer; download and install take it instead of a URL or a
  // path.
  const auto rid = (*offer)["rid"].get<std::int64_t>();

  // Installing before downloading fails and changes nothing.
  Status early = updater.install(rid);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(read_all(s.executable), "old build");

  Progress progress;
  Status st = updater.download(rid, progress.fn());
  ASSERT_TRUE(st.ok()) << st.error().message();
  // At least two calls are needed: one at zero before data arrives and one at the full size.
  ASSERT_GE(progress.calls.size(), 2u);
  EXPECT_EQ(progress.calls.front(),
            std::make_pair(std::uint64_t{0}, std::optional<std::uint64_t>(build.size())));
  EXPECT_EQ(progress.calls.back().first, build.size());
  // Counts must strictly rise, so no value is reported twice, and each call must repeat the total
  // taken from Content-Length.
  for (std::size_t i = 1; i < progress.calls.size(); ++i) {
    EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);
    EXPECT_EQ(progress.calls[i].second, build.size());
  }
  EXPECT_EQ(files_in(s.download_dir), 1u);
  // The download directory is open to its owner alone, so other users cannot reach the build
  // between download and install.
  EXPECT_EQ(fs::status(s.download_dir).permissions(), fs::perms::owner_all);

  st = updater.install(rid);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(read_all(s.executable), build);
  // Install uses up the download: the cached file is gone, and the executable's directory holds
  // just the new build.
  EXPECT_EQ(files_in(s.download_dir), 0u);
  EXPECT_EQ(files_in(s.executable.parent_path()), 1u);
}

TEST_F(UpdaterTest, AFailedSecondDownloadKeepsTheVerifiedOne) {
  const std::string build = "verified build " + std::string(50000, 'v');
  server.set("/builds/0.2.0", build);
  server.set("/latest.json", manifest("0.2.0", server.url("/builds/0.2.0"), signer.sign(build)));
  auto s = settings(signer);
  Updater updater(s);
  auto offer = updater.check();
  ASSERT_TRUE(offer.ok() && offer->is_object());
  const auto rid = (*offer)["rid"].get<std::int64_t>();
  Progress progress;
  ASSERT_TRUE(updater.download(rid, progress.fn()).ok());

  // The offer stays valid but its archive now answers 404, so the second download fails after the
  // first was verified.
  server.gone("/builds/0.2.0");
  Status again = updater.download(rid, progress.fn());
  ASSERT_FALSE(again.ok());
  // The earlier file must survive the failed attempt, because the install below uses it under the
  // same rid.
  EXPECT_EQ(files_in(s.download_dir), 1u);
  Status st = updater.install(rid);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(read_all(s.executable), build);
}

TEST_F(UpdaterTest, ATamperedArchiveIsRefusedAndDeleted) {
  const std::string build = "new build " + std::string(100000, 'b');
  std::string tampered = build;
  // Flips one bit, turning a 'b' (0x62) into 'B' (0x42). The length stays the same, so a size
  // check would not notice and the signature has to.
  tampered[77777] ^= 0x20;
  // This signer signs the unchanged build, so the second case fails on who signed and not on the
  // content.
  const MinisignSigner stranger({7, 7, 7, 7, 7, 7, 7, 7});
  server.set("/builds/tampered", tampered);
  server.set("/builds/foreign", build);
  auto s = settings(signer);

  struct Case {
    const char* name;
    std::string url;
    std::string minisig;
    std::string error;
  };
  const Case cases[] = {
      {"tampered archive", server.url("/builds/tampered"), signer.sign(build), "does not match"},
      {"signed by another key", server.url("/builds/foreign"), stranger.sign(build),
       "not with the trusted key"},
  };
  for (const auto& c : cases) {
    server.set("/latest.json", manifest("0.2.0", c.url, c.minisig));
    Updater updater(s);
    // The offer still appears, because check does not fetch the archive; the mismatch can surface
    // only in download.
    auto offer = updater.check();
    ASSERT_TRUE(offer.ok() && offer->is_object()) << c.name;
    const auto rid = (*offer)["rid"].get<std::int64_t>();
    Progress progress;
    Status st = updater.download(rid, progress.fn());
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().kind(), ErrorKind::Crypto) << c.name;
    EXPECT_NE(st.error().message().find(c.error), std::string::npos) << st.error().message();
    EXPECT_EQ(files_in(s.download_dir), 0u) << c.name << ": the refused file was kept";
    // With no verified file for this rid, install has to fail and leave the old build in place.
    EXPECT_FALSE(updater.install(rid).ok()) << c.name;
    EXPECT_EQ(read_all(s.executable), "old build") << c.name;
  }
}

TEST_F(UpdaterTest, ReportsNoUpdateFailedTransfersAndUnknownLengths) {
  auto s = settings(signer);
  const std::string build = "build without length";
  server.set("/nolength/build", build);

  // The same version: nothing offered.
  server.set("/latest.json", manifest("0.1.35", server.url("/nolength/build"), signer.sign(build)));
  {
    Updater updater(s);
    // Having nothing newer is a success that holds null, which callers must tell apart from a
    // failed check.
    auto none = updater.check();
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_TRUE(none->is_null());
  }

  // No Content-Length: progress carries no total and ends at the running count.
  server.set("/latest.json", manifest("0.2.0", server.url("/nolength/build"), signer.sign(build)));
  {
    Updater updater(s);
    auto offer = updater.check();
    ASSERT_TRUE(offer.ok() && offer->is_object());
    Progress progress;
    ASSERT_TRUE(updater.download((*offer)["rid"].get<std::int64_t>(), progress.fn()).ok());
    EXPECT_EQ(progress.calls.front(),
              std::make_pair(std::uint64_t{0}, std::optional<std::uint64_t>()));
    EXPECT_EQ(progress.calls.back(),
              std::make_pair(std::uint64_t{build.size()}, std::optional<std::uint64_t>()));
    // A rid that was never handed out is refused, even while another offer is open.
    EXPECT_FALSE(updater.download(999, progress.fn()).ok());
  }

  // A missing archive fails the download with the HTTP status; every endpoint failing fails
  // the check.
  server.set("/latest.json", manifest("0.2.0", server.url("/builds/gone"), signer.sign(build)));
  {
    Updater updater(s);
    auto offer = updater.check();
    ASSERT_TRUE(offer.ok() && offer->is_object());
    Progress progress;
    Status st = updater.download((*offer)["rid"].get<std::int64_t>(), progress.fn());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message().find("HTTP 404"), std::string::npos) << st.error().message();
    EXPECT_EQ(files_in(s.download_dir), 0u);

    // With the 404 endpoint as the sole choice there is nothing to fall back to, so check reports
    // an Io error and not the null that means no update.
    s.endpoints = {server.url("/missing.json")};
    Updater nowhere(s);
    auto failed = nowhere.check();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  }
}

}  // namespace
}  // namespace bml::service
