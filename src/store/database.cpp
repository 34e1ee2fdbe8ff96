#include "store/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "store/reader_vfs.h"
#include "util/utf8.h"

namespace bml::store {

Database::~Database() {
  close();
}

void Database::close() {
  readers_.clear();
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      readers_(std::move(other.readers_)) {
  other.cache_.clear();
  other.readers_.clear();
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
    readers_ = std::move(other.readers_);
    other.readers_.clear();
  }
  return *this;
}

sqlite3_stmt* Database::take_cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  cache_.erase(it);
  return stmt;
}

void Database::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto [it, inserted] = cache_.try_emplace(std::move(sql), stmt);
  if (!inserted) sqlite3_finalize(stmt);  // two in use at once: keep one
}

AppError app_error_from_db(sqlite3* db) {
  return AppError::db(sqlite3_errmsg(db));
}
AppError app_error_from_db(int rc) {
  return AppError::db(sqlite3_errstr(rc));
}
AppError app_error_from_io(const std::error_code& ec) {
  return AppError::io(ec.message());
}

namespace {

// The database holds the user's CV and transcripts: its file is the owner's alone. SQLite
// creates the main file with 0644 (less the umask) but gives its log and shared-memory files
// the main file's mode, so creating the main file first with 0600 covers all three. Files left
// readable by an earlier version are narrowed too.
Status restrict_to_owner(const std::string& name) {
  if (name.empty() || name == ":memory:" || name.starts_with("file:")) return ok_status();
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return app_error_from_io(std::error_code(errno, std::generic_category()));
  const int rc = ::fchmod(fd, 0600);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return app_error_from_io(std::error_code(err, std::generic_category()));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = name + suffix;
    if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT) {
      return app_error_from_io(std::error_code(errno, std::generic_category()));
    }
  }
  return ok_status();
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path) {
  // SQLite's memory statistics take one process-wide mutex on every allocation, which
  // searches reading on several connections at once would queue on; nothing here reads those
  // statistics. The setting must come before the first connection (later, it is refused).
  static const int no_memory_statistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)no_memory_statistics;
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const std::string name = path.string();
  if (auto st = restrict_to_owner(name); !st.ok()) return st.error();
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Database db(raw);  // owns the handle even on failure
  if (rc != SQLITE_OK) {
    return raw != nullptr ? app_error_from_db(raw) : app_error_from_db(rc);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // A row with a 1,536-float embedding (6 KiB) fits one 8 KiB page, so a search reads it
  // without walking an overflow chain. Page size is fixed when the file is first written,
  // hence before the journal mode.
  for (const char* pragma :
       {"PRAGMA page_size = 8192", "PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON",
        "PRAGMA synchronous = NORMAL", "PRAGMA mmap_size = 1073741824"}) {
    if (auto st = db.exec(pragma); !st.ok()) return st.error();
  }
  return db;
}

Result<Database> Database::open_reader(const char* file) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  // Its file layer keeps the memory mapping across other connections' commits.
  int rc = sqlite3_open_v2(file, &raw, flags, reader_vfs_name());
  Database db(raw);
  if (rc != SQLITE_OK) {
    return raw != nullptr ? app_error_from_db(raw) : app_error_from_db(rc);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // The file is already in WAL mode with its page size; only the mapping is per connection.
  if (auto st = db.exec("PRAGMA mmap_size = 1073741824"); !st.ok()) return st.error();
  return db;
}

Result<Database*> Database::reader(std::size_t slot) {
  if (slot < readers_.size() && readers_[slot]) return readers_[slot].get();
  // The resolved name of the main database; empty for one in memory or a temporary file.
  const char* file = sqlite3_db_filename(db_, "main");
  if (file == nullptr || *file == '\0') return static_cast<Database*>(nullptr);
  auto opened = open_reader(file);
  if (!opened.ok()) return opened.error();
  if (slot >= readers_.size()) readers_.resize(slot + 1);
  readers_[slot] = std::make_unique<Database>(std::move(opened).value());
  return readers_[slot].get();
}

Status Database::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    AppError e = AppError::db(err != nullptr ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return e;
  }
  return ok_status();
}

std::int64_t Database::changes() const {
  return sqlite3_changes64(db_);
}

Result<Statement> Statement::prepare(Database& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return AppError::db("statement too long");
  int rc =
      sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return app_error_from_db(db.handle());
  }
  if (stmt == nullptr) return AppError::db("empty statement");
  return Statement(db.handle(), stmt);
}

Result<Statement> Statement::prepare_cached(Database& db, std::string_view sql) {
  if (sqlite3_stmt* stmt = db.take_cached(sql)) {
    Statement s(db.handle(), stmt);
    s.home_ = &db;
    s.sql_ = std::string(sql);
    return s;
  }
  auto r = prepare(db, sql);
  if (!r.ok()) return r;
  r->home_ = &db;
  r->sql_ = std::string(sql);
  return r;
}

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr) {
    home_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Statement::~Statement() {
  release();
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, nullptr)),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Status Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return app_error_from_db(db_);
  return ok_status();
}

Status Statement::bind_text(int index, std::string_view value) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Status Statement::bind_blob(int index, std::span<const std::byte> value) {
  // A zero-length BLOB must stay a BLOB, not NULL, so never pass a null pointer.
  static const std::byte kEmpty{};
  const void* data = value.empty() ? &kEmpty : value.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return app_error_from_db(db_);
}

Status Statement::run() {
  while (true) {
    auto r = step();
    if (!r.ok()) return r.error();
    if (!*r) return ok_status();
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::optional<std::string_view> Statement::column_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  std::string_view v(p != nullptr ? p : "", static_cast<std::size_t>(n));
  if (!is_valid_utf8(v)) return std::nullopt;
  return v;
}

std::optional<std::span<const std::byte>> Statement::column_blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return std::nullopt;
  // Zero-copy: SQLite's own buffer for the current row.
  const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return std::span<const std::byte>();
  return std::span<const std::byte>(p, static_cast<std::size_t>(n));
}

std::int64_t Statement::column_int64(int col) const {
  return sqlite3_column_int64(stmt_, col);
}

std::string_view Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n != nullptr ? n : "";
}

AppError Statement::column_type_error(int col, std::string_view expected) const {
  const char* actual = "null";
  switch (column_type(col)) {
    case ColumnType::Integer:
      actual = "integer";
      break;
    case ColumnType::Float:
      actual = "real";
      break;
    case ColumnType::Text:
      actual = "text that is not valid UTF-8";
      break;
    case ColumnType::Blob:
      actual = "blob";
      break;
    case ColumnType::Null:
      actual = "null";
      break;
  }
  std::string msg = "invalid column type ";
  msg += actual;
  msg += " at index ";
  msg += std::to_string(col);
  msg += " (";
  msg += column_name(col);
  msg += "), expected ";
  msg += expected;
  return AppError::db(std::move(msg));
}

Result<Savepoint> Savepoint::begin(Database& db, std::string name) {
  if (auto st = db.exec("SAVEPOINT \"" + name + "\""); !st.ok()) return st.error();
  return Savepoint(&db, std::move(name));
}

Savepoint::~Savepoint() {
  if (db_ != nullptr) {
    // ROLLBACK TO undoes the work; RELEASE then ends the savepoint (or the transaction it
    // opened). Failures here leave nothing better to do.
    (void)db_->exec("ROLLBACK TO \"" + name_ + "\"");
    (void)db_->exec("RELEASE \"" + name_ + "\"");
  }
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)) {}

Status Savepoint::commit() {
  auto st = db_->exec("RELEASE \"" + name_ + "\"");
  if (st.ok()) db_ = nullptr;
  return st;
}

}  // namespace bml::store
