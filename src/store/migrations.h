// Schema of the local database: the forward-only migration runner with its `_migrations`
// bookkeeping table, the list of user tables, and opening the application's database file
// ready for use. The caller holds the database lock where one exists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/database.h"

namespace bml::store {

// Number of migrations compiled into the program.
int migrations_defined();

// Applies, in version order, every built-in migration whose version is above the highest
// recorded one; returns how many it applied. Each migration and its `_migrations` row commit
// together, so a failure leaves neither behind. Fails with Db; an unreadable current version
// counts as 0.
Result<int> run_migrations(Database& db);

// Names of all tables except SQLite's own, in sqlite_master order. Fails with Db.
Result<std::vector<std::string>> list_user_tables(Database& db);

// Opens `db_path` with the connection settings of Database::open and brings it to the
// current schema. On failure returns the Db error; the connection is closed.
Result<Database> open_app_database(const std::filesystem::path& db_path);

}  // namespace bml::store
