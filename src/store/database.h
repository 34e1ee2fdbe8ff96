// The one SQLite connection of the application and its prepared statements. Both are
// move-only and release themselves. Not thread-safe: callers hold the `db` lock of AppState
// for the length of their SQL (a Statement must not outlive that lock or its Database).
// A Database also keeps a few read-only connections to its file for searches that scan on
// several threads; they belong to it, are guarded by the same lock and close with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/app_error.h"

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
  // synchronous=NORMAL, each as its own statement. Three settings serve search speed: a new
  // file gets 8 KiB pages (set first; a no-op on an existing file), reads are memory-mapped, and
  // SQLite's process-wide memory statistics are off (set once, before the first connection).
  // A file path's database, log and shared-memory files are the owner's alone (0600), also
  // when an earlier version left them readable. Fails with Io when the file cannot be created
  // or narrowed, and with a Db error carrying SQLite's text for the first failing step; the
  // connection is then closed.
  static Result<Database> open(const std::filesystem::path& path);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs one or more statements without parameters; rows they return are discarded.
  Status exec(const std::string& sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  // Read-only connection number `slot` to the same file, opened on first use with the same
  // busy timeout and memory mapping; the same slot gives the same connection until this
  // Database closes. Null when the database has no file of its own (in memory, temporary).
  // While the caller holds the lock, each reader may be used by one other thread at a time;
  // it sees what this connection has committed once its statements are reset (a statement
  // left stepping keeps its snapshot). Fails with Db when the connection cannot be opened.
  Result<Database*> reader(std::size_t slot);

 private:
  friend class Statement;
  explicit Database(sqlite3* db) : db_(db) {}
  static Result<Database> open_reader(const char* file);
  void close();
  sqlite3_stmt* take_cached(std::string_view sql);
  void give_back(std::string sql, sqlite3_stmt* stmt);

  sqlite3* db_ = nullptr;
  // Idle prepared statements of the hot paths, by SQL text; finalized before closing. SQLite
  // re-prepares them by itself after a schema change (a wipe).
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  // Opened on demand by reader(); closed before db_ so the last connection to go is the
  // writer, which then checkpoints and removes the write-ahead log.
  std::vector<std::unique_ptr<Database>> readers_;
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
