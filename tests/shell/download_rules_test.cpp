/*
 * Checks where downloads go and what each file is called, using real directories under the
 * system's temporary folder. Every test starts from an empty home, and the naming test builds up
 * files step by step, so its later expectations depend on the earlier writes.
 */
#include "shell/download_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace bml {
namespace {

namespace fs = std::filesystem;

struct DownloadRules : ::testing::Test {
  fs::path root;
  void SetUp() override {
    // The test's name is part of the path, so tests running side by side do not delete each
    // other's files.
    root = fs::temp_directory_path() /
           ("bml-downloads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left, since an old file would shift the expected
    // numbering.
    fs::remove_all(root);
    fs::create_directories(root / "home");
  }
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(DownloadRules, TheFolderIsTheDesktopsDownloadFolderButNeverHomeItself) {
  const fs::path home = root / "home";
  EXPECT_EQ(download_folder("", home), home / "Downloads");
  // Home spelled three ways: plain, with a trailing slash and with a "." component. Comparing raw
  // strings would miss the last two.
  EXPECT_EQ(download_folder(home, home), home / "Downloads");
  EXPECT_EQ(download_folder(home.string() + "/", home), home / "Downloads");
  EXPECT_EQ(download_folder(home / ".", home), home / "Downloads");
  EXPECT_EQ(download_folder(root / "Telechargements", home), root / "Telechargements");
}

TEST_F(DownloadRules, ANewUniqueBaseNameAndNothingReplaced) {
  const fs::path folder = root / "home" / "Downloads";  // missing: created
  const struct {
    const char* suggested;
    const char* saved;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"line\nbreak.txt", "linebreak.txt"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
  };
  // Three rows expect "download" without a number, which holds because asking for a path does not
  // create the file.
  for (const auto& c : cases) {
    EXPECT_EQ(unique_download_path(folder, c.suggested), folder / c.saved) << c.suggested;
  }
  EXPECT_TRUE(fs::is_directory(folder));

  write(folder / "report.pdf", "the only copy");
  EXPECT_EQ(unique_download_path(folder, "report.pdf"), folder / "report (1).pdf");
  write(folder / "report (1).pdf", "second");
  EXPECT_EQ(unique_download_path(folder, "x/report.pdf"), folder / "report (2).pdf");
  // The link's target does not exist, so a check that follows links would call the name free, and
  // saving would then write through to the target.
  fs::create_symlink(root / "nowhere", folder / "notes");
  EXPECT_EQ(unique_download_path(folder, "notes"), folder / "notes (1)");  // a dangling link too
  EXPECT_EQ(read(folder / "report.pdf"), "the only copy");
}

}  // namespace
}  // namespace bml
