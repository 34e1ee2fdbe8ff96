/*
 * Checks the JSON description that command_table_json writes for a command table. The first test
 * walks the application's real table and compares each written entry with the spec at the same
 * index. The second builds a small private table and compares the whole document, which fixes the
 * spelling of field names, modes and argument types that the first test checks only loosely.
 */
#include "commands/command_table_json.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace bml {
namespace {

// Fills the handler slot of the private table; the tests here only describe commands and do not
// run them.
Result<Json> no_op(CommandContext&, const Args&) {
  return Json();
}

TEST(CommandTableJson, ListsTheApplicationTableSortedWithEveryDeclaredArgument) {
  const CommandTable& table = app_command_table();
  // Through text, as the contract test reads it.
  const Json doc = Json::parse(command_table_json(table).dump());
  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.size(), 1u);
  const Json& commands = doc.at("commands");
  // Has to hold before the loop, which uses one index for both the document and the table.
  ASSERT_EQ(commands.size(), table.entries().size());

  const std::set<std::string> types = {"text",         "boolean", "integer",
                                       "number_array", "object",  "any"};
  std::string previous;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Json& c = commands[i];
    const CommandSpec& spec = *table.entries()[i];
    const std::string name = c.at("name").get<std::string>();
    // Strictly less, so a repeated name fails as well as a misplaced one. Starting from the empty
    // string, the first name must also be non-empty.
    EXPECT_LT(previous, name) << "not sorted or repeated at " << name;
    previous = name;
    EXPECT_EQ(name, spec.name);
    // Whatever is not Sync is expected as "async", so a Deferred command appears as async to
    // readers of the document.
    EXPECT_EQ(c.at("mode"), spec.mode == CommandMode::Sync ? "sync" : "async") << name;
    EXPECT_TRUE(c.at("permission").is_null()) << name;
    const Json& args = c.at("args");
    ASSERT_EQ(args.size(), spec.args.size()) << name;
    for (std::size_t a = 0; a < args.size(); ++a) {
      EXPECT_EQ(args[a].at("name"), spec.args[a].key) << name;
      EXPECT_EQ(args[a].at("required"), spec.args[a].required) << name;
      // Only membership in the known set is checked here; which type maps to which word is pinned
      // by the next test.
      EXPECT_TRUE(types.contains(args[a].at("type").get<std::string>())) << name;
    }
  }
}

TEST(CommandTableJson, WritesEachFieldInTheAgreedForm) {
  // One argument for each type word, with required and optional mixed. Static storage lets the
  // constexpr group below refer to the array.
  static constexpr ArgSpec kArgs[] = {
      {"label", ArgType::Text, false},   {"flag", ArgType::Boolean, true},
      {"count", ArgType::Integer, true}, {"queryVec", ArgType::NumberArray, false},
      {"entity", ArgType::Object, true}, {"body", ArgType::Any, false},
  };
  // Listed out of order on purpose: the document must put plugin:window|show before zeta.
  // Arguments are not sorted and keep their declared order. An entry without a permission is
  // written as null, not as an empty string.
  static constexpr CommandSpec kGroup[] = {
      {"zeta", CommandMode::Async, {}, false, no_op},
      {"plugin:window|show", CommandMode::Sync, kArgs, false, no_op, "window|show"},
  };
  const CommandTable table({kGroup});
  const Json expected = Json::parse(R"({"commands":[
    {"name":"plugin:window|show","mode":"sync","permission":"window|show","args":[
      {"name":"label","type":"text","required":false},
      {"name":"flag","type":"boolean","required":true},
      {"name":"count","type":"integer","required":true},
      {"name":"queryVec","type":"number_array","required":false},
      {"name":"entity","type":"object","required":true},
      {"name":"body","type":"any","required":false}]},
    {"name":"zeta","mode":"async","permission":null,"args":[]}]})");
  EXPECT_EQ(command_table_json(table), expected);
}

}  // namespace
}  // namespace bml
