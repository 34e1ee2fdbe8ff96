#include <gtest/gtest.h>

#include "store/store_fixture.h"

namespace bml {
namespace {

class RunnerCommands : public testing::StoreFixture {};

TEST_F(RunnerCommands, RunPythonAnswersTheResultRecord) {
  Json r =
      ok("run_python", {{"code", "print(input())"}, {"stdin", "echo"}, {"timeoutMs", nullptr}});
  EXPECT_EQ(r["stdout"], "echo\n");
  EXPECT_EQ(r["stderr"], "");
  EXPECT_EQ(r["exitCode"], 0);
  EXPECT_EQ(r["timedOut"], false);
  EXPECT_TRUE(r["durationMs"].is_number_unsigned());
  EXPECT_EQ(r["interpreter"], "python3");
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exitCode", "timedOut",
                                            "durationMs", "interpreter"}));
}

TEST_F(RunnerCommands, RunPythonRefusesAMissingCode) {
  Reply r = testing::call_command(*dispatcher, "run_python", {{"stdin", "x"}});
  EXPECT_EQ(r.kind, Reply::Kind::Refused);
  EXPECT_NE(r.text.find("invalid args `code` for command `run_python`"), std::string::npos)
      << r.text;
}

}  // namespace
}  // namespace bml
