/*
 * Checks how the database schema is built and kept: which migrations run on an empty, a partly
 * migrated and a current file, what a failure halfway leaves behind, and which permissions the
 * files get. Some tests open a bare file and run the migrations themselves; others go through
 * open_app_database, which returns with the tables in place. The _migrations table carries the
 * state from one run to the next, since what it records decides what still has to run. Several
 * tests then compare the full-text table with entities, because triggers have to keep the two in
 * step.
 */
#include "store/migrations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "store/migrations_internal.h"
#include "store_fixture.h"

namespace bml::store {
namespace {

using testing::TempDir;

// Returns the first column of the first row. A statement that does not compile is reported and
// gives -1, a value that none of the expected counts has.
std::int64_t scalar(Database& db, const std::string& sql) {
  auto stmt = Statement::prepare(db, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt.ok()) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->column_int64(0);
}

// A failing ASSERT leaves only this function. The calling test is marked as failed but goes on
// with its next line.
void exec(Database& db, const std::string& sql) {
  auto st = db.exec(sql);
  ASSERT_TRUE(st.ok()) << st.error().message();
}

// The mirror holds exactly one row, with the current text, per entity with a non-empty
// search text, and nothing else.
bool mirror_matches(Database& db) {
  // Two checks are needed. The equal totals rule out surplus rows, and the NOT EXISTS part finds
  // an entity whose row is missing, doubled or out of date: with the text changed but the mirror
  // stale, the totals agree while the inner count is 0. An entity with a NULL search text fails
  // the <> test and is not counted.
  return scalar(db,
                "SELECT (SELECT COUNT(*) FROM entities_fts) = "
                "(SELECT COUNT(*) FROM entities WHERE search_text <> '') AND NOT EXISTS ("
                "SELECT 1 FROM entities e WHERE COALESCE(e.search_text, '') <> '' AND "
                "(SELECT COUNT(*) FROM entities_fts f WHERE f.id = e.id AND "
                "f.search_text = e.search_text) <> 1)") == 1;
}

class MigrationsTest : public ::testing::Test {
 protected:
  // Opens the file without running any migration, so a test can choose which ones to apply.
  Database open() {
    auto db = Database::open(dir.path() / "brindlemark.db");
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
  }
  TempDir dir;
};

TEST_F(MigrationsTest, FromEmptyAppliesAllThreeAndRecordsThem) {
  Database db = open();
  auto applied = run_migrations(db);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(*applied, 3);

  auto stmt =
      Statement::prepare(db, "SELECT version, name, applied_at FROM _migrations ORDER BY version");
  ASSERT_TRUE(stmt.ok());
  // A UTC time with whole seconds or a fraction of 3, 6 or 9 digits, and the offset written as
  // +00:00, not Z.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  const char* names[] = {"init", "entities", "entities_fts"};
  for (int v = 1; v <= 3; ++v) {
    auto row = stmt->step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ(stmt->column_int64(0), v);
    EXPECT_EQ(*stmt->column_text(1), names[v - 1]);
    EXPECT_TRUE(std::regex_match(std::string(*stmt->column_text(2)), rfc3339));
  }
  EXPECT_FALSE(*stmt->step());

  // 18 reference tables, settings, entities, _migrations, entities_fts and its 5 shadows.
  auto tables = list_user_tables(db);
  ASSERT_TRUE(tables.ok());
  EXPECT_EQ(tables->size(), 27u);
  // Counts only the indexes created by name; those SQLite makes itself for keys start with
  // sqlite_autoindex and do not match.
  EXPECT_EQ(
      scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"),
      12);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), 3);
}

TEST_F(MigrationsTest, ReopeningAppliesNothingAndKeepsTheRecord) {
  {
    // The inner scope closes the first connection, so the next call really opens an existing file.
    auto db = open_app_database(dir.path() / "brindlemark.db");
    ASSERT_TRUE(db.ok());
  }
  auto db = open_app_database(dir.path() / "brindlemark.db");
  ASSERT_TRUE(db.ok());
  // Taken after the second opening, so the 3 expected below also shows that opening again recorded
  // nothing.
  const auto before = scalar(*db, "SELECT COUNT(*) FROM _migrations");
  auto again = run_migrations(*db);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM _migrations"), before);
  EXPECT_EQ(before, 3);
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
  auto mode = Statement::prepare(*db, "PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok() && *mode->step());
  EXPECT_EQ(*mode->column_text(0), "wal");
}

TEST_F(MigrationsTest, FromVersionTwoRunsOnlyTheFullTextMigrationAndFillsTheMirror) {
  Database db = open();
  const auto list = builtin_migrations();
  // Leaves out version 1, so version 2 is the highest recorded although 1 never ran.
  ASSERT_TRUE(run_migration_list(db, list.subspan(1, 1)).ok());  // entities only, recorded as 2
  exec(db,
       "INSERT INTO entities (id, kind, data, search_text, created_at, updated_at) VALUES "
       "('a', 'k', '{}', 'alpha words', 't', 't'), ('b', 'k', '{}', '', 't', 't'), "
       "('c', 'k', '{}', NULL, 't', 't'), ('d', 'k', '{}', 'delta', 't', 't')");
  auto applied = run_migrations(db);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(*applied, 1);
  // Version 1 would have created settings. It stays skipped because it lies below the highest
  // recorded version: gaps are not filled in later.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings'"), 0);
  EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM _migrations"), 3);
  // Of the four rows only a and d have a text to find; the empty one and the NULL one get no
  // mirror row.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entities_fts"), 2);
  EXPECT_TRUE(mirror_matches(db));
}

TEST_F(MigrationsTest, AFailingStatementLeavesNeitherItsObjectsNorARecord) {
  Database db = open();
  // The second migration fails at its third statement, when it has already created two tables.
  // Both have to disappear again, while version 1 stays applied and recorded.
  const Migration broken[] = {
      {1, "one", "CREATE TABLE t1 (x);"},
      {2, "two", "CREATE TABLE t2a (x); CREATE TABLE t2b (x); INSERT INTO missing VALUES (1);"},
  };
  auto r = run_migration_list(db, broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Db);
  EXPECT_EQ(r.error().message(), "database error: no such table: missing");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('t2a', 't2b')"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 't1'"), 1);
  EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM _migrations"), 1);

  // The corrected version 2 creates t2a again, which would fail if the first attempt had left it
  // behind. Likewise, running version 1 a second time would fail on t1.
  const Migration fixed[] = {broken[0], {2, "two", "CREATE TABLE t2a (x);"}};
  auto again = run_migration_list(db, fixed);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 1);
}

TEST_F(MigrationsTest, AFailedRecordingOfTheFullTextMigrationDoesNotDuplicateTheMirror) {
  Database db = open();
  ASSERT_TRUE(run_migration_list(db, builtin_migrations().first(2)).ok());
  exec(db,
       "INSERT INTO entities (id, kind, data, search_text, created_at, updated_at) VALUES "
       "('a', 'k', '{}', 'alpha', 't', 't'), ('b', 'k', '{}', 'beta', 't', 't')");
  // Makes only the entry for version 3 fail, while the statements of the migration itself are in
  // order.
  exec(db,
       "CREATE TRIGGER refuse BEFORE INSERT ON _migrations WHEN new.version = 3 "
       "BEGIN SELECT RAISE(ABORT, 'recording refused'); END");
  auto failed = run_migrations(db);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "database error: recording refused");
  // The full-text table is gone too, so the migration and its entry stand or fall together.
  // Otherwise the retry below would meet a mirror that had already been filled.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'entities_fts'"), 0);

  exec(db, "DROP TRIGGER refuse");
  auto applied = run_migrations(db);
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(*applied, 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entities_fts"), 2);
  EXPECT_TRUE(mirror_matches(db));
}

TEST_F(MigrationsTest, MirrorFollowsInsertUpdateClearAndDelete) {
  auto opened = open_app_database(dir.path() / "brindlemark.db");
  ASSERT_TRUE(opened.ok());
  Database& db = *opened;
  // Each step builds on the state the one before left. Together they take a text from empty to
  // filled, changed, NULL and back, change a column the mirror does not hold, rename an id, and
  // delete one row and then the rest.
  const char* steps[] = {
      "INSERT INTO entities (id, kind, data, search_text, created_at, updated_at) VALUES "
      "('e', 'k', '{}', '', 't', 't'), ('n', 'k', '{}', NULL, 't', 't'), "
      "('x', 'k', '{}', 'kept text', 't', 't')",
      "UPDATE entities SET search_text = 'now findable' WHERE id = 'e'",
      "UPDATE entities SET data = '{\"v\":2}' WHERE id = 'e'",
      "UPDATE entities SET search_text = 'changed words' WHERE id = 'x'",
      "UPDATE entities SET search_text = NULL WHERE id = 'x'",
      "UPDATE entities SET search_text = 'back again' WHERE id = 'x'",
      "UPDATE entities SET id = 'renamed' WHERE id = 'x'",
      "DELETE FROM entities WHERE id = 'e'",
      "DELETE FROM entities",
  };
  for (const char* step : steps) {
    exec(db, step);
    EXPECT_TRUE(mirror_matches(db)) << "after: " << step;
  }
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entities_fts"), 0);
}

// The files hold the user's CV and transcripts: no one else may read them, whatever the umask
// and whatever mode an earlier version left them with.
TEST_F(MigrationsTest, TheDatabaseAndItsLogFilesAreTheOwnersAlone) {
  const auto path = dir.path() / "brindlemark.db";
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // With no mask, files get exactly the mode they are created with, so too wide a mode cannot be
  // hidden by the mask of the test run. The destructor puts the old mask back even when an ASSERT
  // leaves the test early.
  struct NoUmask {
    mode_t saved = ::umask(0);
    ~NoUmask() { ::umask(saved); }
  } no_umask;
  {
    auto db = open_app_database(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    // A write brings the log and its shared-memory file into being. All three are checked while
    // the connection is open, because SQLite normally removes the two when the last connection
    // closes.
    exec(*db, "INSERT INTO settings (key, value, is_secret, updated_at) VALUES ('a', 'b', 0, 't')");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode(path.string() + suffix), 0600u) << suffix;
    }
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + suffix;
    if (std::filesystem::exists(file)) {
      // Widens whatever files are left, as the starting point for the second opening, which has to
      // narrow them to 0600 again.
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
  }
  {
    auto db = open_app_database(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    exec(*db, "UPDATE settings SET value = 'c'");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode(path.string() + suffix), 0600u) << suffix;
    }
  }
}

TEST_F(MigrationsTest, AFileThatIsNotADatabaseFailsToOpenWithADbError) {
  const auto path = dir.path() / "brindlemark.db";
  // The temporary stream closes at the end of this line, so the bytes are in the file before it is
  // opened. SQLite reads the header only on first use, so the error comes from the first access
  // and has to reach the caller from there.
  std::ofstream(path) << std::string(4096, 'x');
  auto db = open_app_database(path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind(), ErrorKind::Db);
  EXPECT_EQ(db.error().message(), "database error: file is not a database");
}

}  // namespace
}  // namespace bml::store
