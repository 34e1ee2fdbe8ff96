// db_health and data_wipe_all through the dispatcher on a real file.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "store_fixture.h"

namespace bml::testing {
namespace {

class DatabaseCommandsTest : public StoreFixture {};

// A file that cannot be opened reads as an empty string, and a search for the marker in it would
// pass, so the caller checks that the file exists first.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the permission bits along with setuid, setgid and sticky, without the file type. A path
// that cannot be examined gives 0, so a missing folder fails the comparison with 0700.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(DatabaseCommandsTest, HealthOfAFreshDatabase) {
  // The reply is compared as a whole text. A migration that adds a table changes both numbers,
  // here and again after the wipe below.
  EXPECT_EQ(ok("db_health").dump(), R"({"ok":true,"migrationsDefined":3,"tables":27})");
}

TEST_F(DatabaseCommandsTest, WipeRefusesAnythingButTheExactWordAndTouchesNothing) {
  ok("settings_set", {{"key", "ui.theme"}, {"value", "dark"}});
  std::ofstream(dir.path() / "files" / "cv.pdf") << "pdf";
  // Near misses in letter case, surrounding blanks, a trailing newline and no text at all: the
  // word is compared as it stands, neither trimmed nor folded.
  for (const char* confirm : {"delete", " DELETE", "DELETE ", "", "Delete", "DELETE\n"}) {
    Json err = failure("data_wipe_all", {{"confirm", confirm}});
    EXPECT_EQ(
        err.dump(),
        R"({"code":"INVALID","message":"invalid input: confirmation token must equal \"DELETE\""})");
  }
  EXPECT_EQ(ok("settings_get", {{"key", "ui.theme"}}), "dark");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "files" / "cv.pdf"));
}

TEST_F(DatabaseCommandsTest, WipeEmptiesEverythingKeepsTheMasterKeyAndLeavesNoOldText) {
  // The marker goes into the payload, the search text and a setting. With 500 filler bytes each,
  // the 200 records hold over 100,000 bytes, so the old text covers many database pages and not
  // just one that is soon overwritten.
  const std::string marker = "QuokkaMarkerCvText";
  for (int i = 0; i < 200; ++i) {
    ok("entity_put", {{"entity",
                       {{"id", "cv" + std::to_string(i)},
                        {"kind", "cv"},
                        {"data", {{"text", marker + std::to_string(i) + std::string(500, 'z')}}},
                        {"searchText", marker + " experience " + std::to_string(i)},
                        {"embedding", Json::array({1, 2, 3})}}}});
  }
  ok("settings_set", {{"key", "ui.theme"}, {"value", marker}});
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-live"}});
  std::filesystem::create_directories(dir.path() / "files" / "sub");
  std::ofstream(dir.path() / "files" / "sub" / "cv.pdf") << "pdf";
  // This file lies beside the files folder, not in it, and shows that the clearing stops at that
  // folder.
  std::ofstream(dir.path() / "outside.txt") << "kept";

  EXPECT_TRUE(ok("data_wipe_all", {{"confirm", "DELETE"}}).is_null());

  EXPECT_EQ(ok("entity_count", {{"kind", "cv"}}), 0);
  EXPECT_EQ(ok("settings_all").dump(), "{}");
  EXPECT_EQ(ok("secret_has", {{"key", "ai.apiKey"}}), false);
  EXPECT_EQ(ok("db_health").dump(), R"({"ok":true,"migrationsDefined":3,"tables":27})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM _migrations"), 3);
  // SQLite keeps foreign key enforcement per connection and not in the file, so it has to be on
  // after the wipe as well.
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "files"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "files"));
  EXPECT_EQ(mode_of(dir.path() / "files"), 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside.txt"));

  // The wiped text is gone from the file and its log, not just unlinked from the tables.
  for (const char* name : {"brindlemark.db", "brindlemark.db-wal"}) {
    const auto p = dir.path() / name;
    // The log need not exist at this point. The raw bytes are searched because SQLite can leave
    // deleted rows in free pages, where no query would show them.
    if (std::filesystem::exists(p)) {
      EXPECT_EQ(read_file(p).find(marker), std::string::npos) << name;
    }
  }

  // Statements compiled before the wipe still work on the rebuilt tables.
  ok("entity_put", {{"entity",
                     {{"id", "new"},
                      {"kind", "cv"},
                      {"data", 1},
                      {"searchText", "fresh"},
                      {"embedding", Json::array({1, 0})}}}});
  // The record matches by vector and by text, and k leaves room for five results, yet it has to
  // come back just once.
  EXPECT_EQ(ok("entity_search_hybrid",
               {{"kind", "cv"}, {"queryVec", {1, 0}}, {"queryText", "fresh"}, {"k", 5}})
                .size(),
            1u);

  // Same master key: a new secret round-trips without creating another key.
  ok("secret_set", {{"key", "account.token"}, {"plaintext", "tok"}});
  EXPECT_EQ(ok("secret_get", {{"key", "account.token"}}), "tok");
  // The one save belongs to the secret stored before the wipe. A second would mean that a new
  // master key had been made.
  EXPECT_EQ(key_store->saves(), 1);
}

// The log truncation after the committed wipe is refused (an authorizer denies that pragma):
// the files are cleared all the same, the folder stays private, and the error says what failed.
TEST_F(DatabaseCommandsTest, AFailureAfterTheCommittedWipeStillClearsTheFiles) {
  ok("settings_set", {{"key", "ui.theme"}, {"value", "dark"}});
  std::filesystem::create_directories(dir.path() / "files" / "sub");
  std::ofstream(dir.path() / "files" / "sub" / "cv.pdf") << "pdf";
  // Under this mask a folder created with the usual 0777 comes out as 0755, so the 0700 check
  // below holds only if the mode is set on purpose. The mask belongs to the whole process and is
  // put back right after the command.
  const mode_t old_mask = ::umask(022);  // the default of many desktops
  {
    // The braces give the lock back before the command runs.
    auto db = state->db.lock();
    sqlite3_set_authorizer(
        db->handle(),
        [](void*, int action, const char* arg, const char*, const char*, const char*) {
          const bool checkpoint =
              action == SQLITE_PRAGMA && arg != nullptr && std::strcmp(arg, "wal_checkpoint") == 0;
          return checkpoint ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
  }

  Json err = failure("data_wipe_all", {{"confirm", "DELETE"}});
  ::umask(old_mask);
  {
    auto db = state->db.lock();
    // A null callback removes the authorizer, so the checks below run on an unrestricted
    // connection.
    sqlite3_set_authorizer(db->handle(), nullptr, nullptr);
  }
  EXPECT_EQ(err["code"], "DB") << err.dump();
  const std::string message = err["message"].get<std::string>();
  EXPECT_NE(message.find("data and files wiped"), std::string::npos) << message;
  EXPECT_NE(message.find("not authorized"), std::string::npos) << message;

  // The settings are gone although the command reported an error: the failure came after the
  // commit and undid nothing.
  EXPECT_EQ(ok("settings_all").dump(), "{}");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "files"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "files"));
  EXPECT_EQ(mode_of(dir.path() / "files"), 0700u);
}

}  // namespace
}  // namespace bml::testing
