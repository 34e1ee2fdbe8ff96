// The one SQLite connection of the application and its prepared statements. Both are
// move-only and release themselves. Not thread-safe: callers hold the `db` lock of AppState
// for the length of their SQL (a Statement must not outlive that lock or its Database).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/app_error.h"

struct sqlite3;
struct sqlite3_stmt;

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
  // synchronous=NORMAL, each as its own statement. Two settings serve search speed: a new file
  // gets 8 KiB pages (set first; a no-op on an existing file) and reads are memory-mapped.
  // Fails with a Db error carrying SQLite's text for the first failing step; the connection is
  // then closed.
  static Result<Database> open(const std::filesystem::path& path);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs one or more statements without parameters; rows they return are discarded.
  Status exec(const std::string& sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

 private:
  friend class Statement;
  explicit Database(sqlite3* db) : db_(db) {}
  void close();
  sqlite3_stmt* take_cached(std::string_view sql);
  void give_back(std::string sql, sqlite3_stmt* stmt);

  sqlite3* db_ = nullptr;
  // Idle prepared statements of the hot paths, by SQL text; finalized before closing. SQLite
  // re-prepares them by itself after a schema change (a wipe).
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A failure reported by SQLite on `db` as a Db error with SQLite's own message.
AppError app_error_from_db(sqlite3* db);
AppError app_error_from_db(int rc);
// A failure of the file system as an Io error with the system's text.
AppError app_error_from_io(const std::error_code& ec);

enum class ColumnType { Integer, Float, Text, Blob, Null };

// A prepared statement. Binding copies text and blobs, so arguments need not outlive the call.
// Column accessors read the current row; views they return stay valid until the next step,
// reset or destruction.
class Statement {
 public:
  static Result<Statement> prepare(Database& db, std::string_view sql);
  // The same, but the compiled statement is kept by `db` when this object is destroyed and
  // reused by the next call with the same text. For statements run on every command.
  static Result<Statement> prepare_cached(Database& db, std::string_view sql);

  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameter indexes are 1-based, as in "?1".
  Status bind_text(int index, std::string_view value);
  Status bind_opt_text(int index, const std::optional<std::string>& value);
  Status bind_blob(int index, std::span<const std::byte> value);
  Status bind_int64(int index, std::int64_t value);
  Status bind_null(int index);

  // True when a row is available, false when the statement is done.
  Result<bool> step();
  // Steps to completion, discarding rows.
  Status run();
  // Rewinds for another run; bindings stay.
  void reset();

  ColumnType column_type(int col) const;
  // The column as text when it is TEXT holding valid UTF-8, else nullopt.
  std::optional<std::string_view> column_text(int col) const;
  // The column's bytes when it is a BLOB (empty for a zero-length BLOB), else nullopt.
  std::optional<std::span<const std::byte>> column_blob(int col) const;
  std::int64_t column_int64(int col) const;
  std::string_view column_name(int col) const;

  // A Db error for a column that does not hold the expected storage type.
  AppError column_type_error(int col, std::string_view expected) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check_bind(int rc);
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  Database* home_ = nullptr;  // set for cached statements: where to return the statement
  std::string sql_;           // cache key of a cached statement
};

// A savepoint: commits on commit(), rolls back on destruction otherwise. Outside a transaction
// it behaves as BEGIN/COMMIT; inside one it nests.
class Savepoint {
 public:
  static Result<Savepoint> begin(Database& db, std::string name);
  ~Savepoint();
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  Status commit();

 private:
  Savepoint(Database* db, std::string name) : db_(db), name_(std::move(name)) {}
  Database* db_ = nullptr;  // null once committed or rolled back
  std::string name_;
};

}  // namespace bml::store
