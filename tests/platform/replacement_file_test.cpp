/*
 * Exercises a holder that writes new content to a temporary file and puts it in place of the
 * destination only on commit. The order is create or create_unique, then write, then optionally
 * set_mode, then commit; a holder destroyed without a successful commit removes the file it
 * created. The tests watch the disk itself, through the destination's content, its mode and the
 * count of leftover entries.
 */
#include "platform/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/linux/errno_error.h"

namespace bml::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory with a destination that already contains "old", so an
// untouched destination can be told from a replaced one.
class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bml-replace-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, which is why it gets the string's writable
    // buffer and dir_ is set afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    dest_ = dir_ / "app.bin";
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the test body runs.
    std::ofstream(dest_, std::ios::binary) << "old";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The directory's entries other than the destination.
  std::size_t strays() const {
    std::size_t n = 0;
    // The comparison adds 1 or 0. Entries are listed under dir_, the same prefix dest_ was built
    // from, so the paths compare equal as text.
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path() != dest_;
    return n;
  }

  fs::path dir_, dest_;
};

TEST_F(ReplacementFileTest, CommitReplacesTheDestinationWithTheWholeContent) {
  for (const bool unique : {false, true}) {
    SCOPED_TRACE(unique ? "create_unique" : "create");
    ReplacementFile file(dest_);
    const Status made = unique ? file.create_unique((dir_ / ".app.bin.XXXXXX").string())
                               : file.create(dest_.string() + ".part");
    ASSERT_TRUE(made.ok()) << made.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file is private while it is written";
    ASSERT_TRUE(file.write("new ").ok());
    ASSERT_TRUE(file.write("bytes").ok());
    EXPECT_EQ(read(dest_), "old") << "the destination changes only on commit";
    // The mode is set before the commit, so the new file already has it when it appears under the
    // destination's name.
    ASSERT_TRUE(file.set_mode(0755).ok());
    ASSERT_TRUE(file.commit().ok());
    EXPECT_EQ(read(dest_), "new bytes");
    ASSERT_EQ(::stat(dest_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(strays(), 0u);
    // Restores the starting content for the second pass, which again expects "old" before its
    // commit.
    std::ofstream(dest_, std::ios::binary) << "old";
  }
}

TEST_F(ReplacementFileTest, AnUncommittedFileIsRemovedAndTheDestinationKept) {
  {
    ReplacementFile file(dest_);
    ASSERT_TRUE(file.create_unique((dir_ / ".app.bin.XXXXXX").string()).ok());
    ASSERT_TRUE(file.write("half").ok());
    EXPECT_EQ(strays(), 1u);
  }
  EXPECT_EQ(strays(), 0u);
  EXPECT_EQ(read(dest_), "old");
}

TEST_F(ReplacementFileTest, FailuresNameTheStepAndTheFile) {
  // Something already at the exact name, or a link there, is never written through.
  const fs::path taken = dest_.string() + ".part";
  fs::create_symlink(dest_, taken);
  {
    ReplacementFile file(dest_);
    const Status made = file.create(taken.string());
    ASSERT_FALSE(made.ok());
    // The expected text comes from errno_error itself, so this compares step, path and error
    // number; the wording is pinned down by the last test.
    EXPECT_EQ(made.error().message(), errno_error("cannot create", taken, EEXIST).message());
  }
  EXPECT_TRUE(fs::is_symlink(taken)) << "a file the holder did not create is left alone";
  EXPECT_EQ(read(dest_), "old");

  // A rename that cannot happen leaves the temporary file to be removed.
  const fs::path missing = dir_ / "no-such-dir" / "app.bin";
  {
    ReplacementFile file(missing);
    // The temporary file goes into the existing directory, so creation succeeds and only the
    // commit meets the missing parent.
    ASSERT_TRUE(file.create((dir_ / "x.part").string()).ok());
    const Status done = file.commit();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), errno_error("cannot replace", missing, ENOENT).message());
  }
  // Checked after the block because the removal happens when the holder is destroyed.
  EXPECT_FALSE(fs::exists(dir_ / "x.part"));
}

TEST(ErrnoError, NamesTheStepTheFileAndTheSystemText) {
  const AppError e = errno_error("cannot write", "/data/model.bin.part", ENOSPC);
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.inner(), "cannot write /data/model.bin.part: No space left on device");
}

}  // namespace
}  // namespace bml::platform
