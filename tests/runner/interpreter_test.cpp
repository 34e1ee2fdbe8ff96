// How the runner finds its interpreter: python3 on its path, then python, and a refusal that
// names one lying outside the system's directories.
#include "runner/python_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace bml::runner {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace bml::runner
