// The one SQLite connection of the application. Move-only; closes itself. Not thread-safe:
// callers hold the `db` lock of AppState for the length of their SQL.
#pragma once

#include <filesystem>
#include <string>

#include "commands/app_error.h"

struct sqlite3;

namespace bml::store {

class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) read-write with URI names, no SQLite mutex, extended result
  // codes and a 5 s busy timeout, then applies journal_mode=WAL, foreign_keys=ON and
  // synchronous=NORMAL. Fails with a Db error carrying SQLite's text.
  static Result<Database> open(const std::filesystem::path& path);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs one or more statements without parameters.
  Status exec(const std::string& sql);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A failure reported by SQLite on `db` as a Db error with SQLite's own message.
AppError app_error_from_db(sqlite3* db);
AppError app_error_from_db(int rc);

}  // namespace bml::store
