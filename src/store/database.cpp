#include "store/database.h"

#include <sqlite3.h>

#include <utility>

namespace bml::store {

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

AppError app_error_from_db(sqlite3* db) { return AppError::db(sqlite3_errmsg(db)); }
AppError app_error_from_db(int rc) { return AppError::db(sqlite3_errstr(rc)); }

Result<Database> Database::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const std::string name = path.string();
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Database db(raw);  // owns the handle even on failure
  if (rc != SQLITE_OK) {
    return raw != nullptr ? app_error_from_db(raw) : app_error_from_db(rc);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"}) {
    if (auto st = db.exec(pragma); !st.ok()) return st.error();
  }
  return db;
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

}  // namespace bml::store
