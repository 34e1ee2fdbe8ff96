/*
 * Runs the scheme registration against a scratch data and config directory and compares the files
 * it leaves byte for byte. The tests cover how the user's default-applications list is edited,
 * what happens to a symbolic link and to the file mode, and that a failed write or read leaves the
 * old list in place. Directory listings are compared as well, so a leftover working file fails a
 * test.
 */
#include "app/scheme_registration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "store/store_fixture.h"

namespace bml {
namespace {

namespace fs = std::filesystem;

// The value after "=" has to match the file name of the desktop entry written under the data
// directory's "applications".
const std::string kLine = "x-scheme-handler/brindlemark=brindlemark-lab.desktop";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// with the expected text.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Neither directory exists at first, so a run in a fresh fixture also has to create them. Each
// test gets its own temporary directory.
class SchemeRegistration : public ::testing::Test {
 protected:
  Status run() { return register_scheme_handler_files(data(), config(), "/opt/bml/brindlemark"); }
  fs::path data() const { return dir.path() / "data"; }
  fs::path config() const { return dir.path() / "config"; }
  fs::path mimeapps() const { return config() / "mimeapps.list"; }

  testing::TempDir dir;
};

// The new line goes straight after the section header, not at the end of the section. A missing
// last newline is supplied before a section is appended, and a list that already has the line
// stays byte for byte the same.
TEST_F(SchemeRegistration, TheListGainsTheLineAndKeepsEverythingElse) {
  const struct {
    const char* what;
    std::optional<std::string> before;  // nullopt: no list yet
    std::string after;
  } cases[] = {
      {"no list", std::nullopt, "[Default Applications]\n" + kLine + "\n"},
      {"the section is there",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n"
       "text/html=b.desktop\n",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n" + kLine +
           "\ntext/html=b.desktop\n"},
      {"no section, no last newline", "[Added Associations]\ntext/plain=a.desktop;",
       "[Added Associations]\ntext/plain=a.desktop;\n[Default Applications]\n" + kLine + "\n"},
      {"already registered", "[Default Applications]\n" + kLine + "\nx=y\n",
       "[Default Applications]\n" + kLine + "\nx=y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the config side is cleared between rows, so later rows also cover a run with the
    // desktop entry already present.
    fs::remove_all(config());
    if (c.before) write(mimeapps(), *c.before);
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(read(mimeapps()), c.after);
    EXPECT_EQ(names_in(config()), std::set<std::string>{"mimeapps.list"});
  }
  EXPECT_EQ(read(data() / "applications/brindlemark-lab.desktop"),
            "[Desktop Entry]\nType=Application\nName=Brindlemark Lab\n"
            "Exec=\"/opt/bml/brindlemark\" %u\nTerminal=false\nNoDisplay=false\n"
            "Categories=Office;\nMimeType=x-scheme-handler/brindlemark;\n");
}

// Renaming a new file onto the link would replace the link itself, so the edit has to land in its
// target and keep the target's 0640 mode.
TEST_F(SchemeRegistration, ALinkedListStaysALinkAndTheListKeepsItsMode) {
  const fs::path own = dir.path() / "dotfiles" / "mimeapps.list";
  write(own, "[Default Applications]\n");
  ::chmod(own.c_str(), 0640);
  fs::create_directories(config());
  fs::create_symlink(own, mimeapps());
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(mimeapps())));
  EXPECT_EQ(read(own), "[Default Applications]\n" + kLine + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The target's directory is the one listed, since a working file for the edit could be left
  // there rather than beside the link.
  EXPECT_EQ(names_in(own.parent_path()), std::set<std::string>{"mimeapps.list"});
}

// Files may grow no further than `bytes` while it lives; a write past that fails (EFBIG)
// as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal is ignored before the limit drops, because its default action would end the test
    // process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit again
    // in the destructor.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // The handler comes back after the limit is lifted, so no write can meet the low limit with
    // the signal active.
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(SchemeRegistration, AFailedWriteKeepsTheUsersListAsItWas) {
  // A long list of the user's defaults, so the new one cannot be written whole.
  std::string list = "[Default Applications]\n";
  // The 2000 lines come to about 57 kB, far beyond the 4096 bytes allowed below.
  for (int i = 0; i < 2000; ++i) list += "text/x-kind-" + std::to_string(i) + "=app.desktop\n";
  write(mimeapps(), list);
  // The desktop entry is in place already: only the list is written below.
  ASSERT_TRUE(run().ok());
  // The first run added the line, so the list is put back without it to give the second run
  // something to write.
  write(mimeapps(), list);
  // Declared outside the block so that the limit is gone before the checks run and report.
  Status st = ok_status();
  {
    const FileSizeLimit limit(4096);
    st = run();
  }
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("File too large"), std::string::npos) << st.error().message();
  EXPECT_EQ(read(mimeapps()), list);
  EXPECT_EQ(names_in(config()), std::set<std::string>{"mimeapps.list"});

  // A list that cannot be read is not replaced by one holding only the new line.
  fs::remove(mimeapps());
  // A directory at the list's path cannot be read as a file even by root, whom permission bits
  // would not stop.
  fs::create_directories(mimeapps() / "inside");
  EXPECT_FALSE(run().ok());
  EXPECT_TRUE(fs::is_directory(mimeapps() / "inside"));
}

}  // namespace
}  // namespace bml
