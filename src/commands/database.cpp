#include "commands/database.h"
#include "commands/group.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "state/app_state.h"
#include "store/database.h"
#include "store/migrations.h"

namespace bml::commands {

namespace {

// Drops every table and migrates again inside one transaction, so a failure leaves the data as
// it was. Foreign keys are off for the drops (the pragma is a no-op inside a transaction).
Status wipe_tables(store::Database& db) {
  if (auto st = db.exec("PRAGMA foreign_keys = OFF;"); !st.ok()) return st;
  Status result = [&]() -> Status {
    auto sp = store::Savepoint::begin(db, "wipe");
    if (!sp.ok()) return sp.error();
    auto tables = store::list_user_tables(db);
    if (!tables.ok()) return tables.error();
    for (const auto& name : *tables) {
      std::string quoted;
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      if (auto st = db.exec("DROP TABLE IF EXISTS \"" + quoted + "\""); !st.ok()) return st;
    }
    if (auto r = store::run_migrations(db); !r.ok()) return r.error();
    return sp->commit();
  }();
  Status fk = db.exec("PRAGMA foreign_keys = ON;");
  if (!result.ok()) return result;
  return fk;
}

// Dropped pages still hold the old text, in the file and in the write-ahead log: rewrite the
// file compactly, then copy it back and empty the log.
Status compact_after_wipe(store::Database& db) {
  if (auto st = db.exec("VACUUM"); !st.ok()) return st;
  return db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Empties `files` and leaves it in place, private to the user like the data directory.
Status clear_files(const std::filesystem::path& files) {
  std::error_code ec;
  std::filesystem::remove_all(files, ec);
  if (ec) return store::app_error_from_io(ec);
  if (::mkdir(files.c_str(), 0700) != 0 && errno != EEXIST) {
    return store::app_error_from_io(std::error_code(errno, std::generic_category()));
  }
  // The mode of mkdir is narrowed by the umask, never widened; chmod sets it exactly.
  if (::chmod(files.c_str(), 0700) != 0) {
    return store::app_error_from_io(std::error_code(errno, std::generic_category()));
  }
  return ok_status();
}

Result<Json> db_health(CommandContext& ctx, const Args&) {
  auto db = ctx.state->db.lock();
  auto stmt = store::Statement::prepare(
      *db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  if (!stmt.ok()) return stmt.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  Json out = Json::object();
  out["ok"] = true;
  out["migrationsDefined"] = store::migrations_defined();
  out["tables"] = *row ? stmt->column_int64(0) : 0;
  return out;
}

Result<Json> data_wipe_all(CommandContext& ctx, const Args& args) {
  if (args.text("confirm") != "DELETE") {
    return AppError::invalid("confirmation token must equal \"DELETE\"");
  }
  // Held for the whole wipe, file steps included, so no command sees a half-wiped store.
  auto db = ctx.state->db.lock();
  if (auto st = wipe_tables(*db); !st.ok()) return st.error();

  // The tables are wiped and committed: the files go too, whatever happens afterwards, and a
  // failure of either later step is reported with what was done.
  const Status compacted = compact_after_wipe(*db);
  const Status cleared = clear_files(ctx.state->data_dir / "files");
  if (!cleared.ok()) {
    std::string text =
        "data wiped, but the stored files could not be removed: " + cleared.error().inner();
    if (!compacted.ok()) {
      text += "; compacting the database failed too: " + compacted.error().inner();
    }
    return AppError::io(std::move(text));
  }
  if (!compacted.ok()) {
    return AppError::db(
        "data and files wiped, but compacting the database failed (deleted text may remain in "
        "the database file until the next wipe): " +
        compacted.error().inner());
  }
  return Json(nullptr);
}

using namespace decl;

constexpr ArgSpec kConfirm[] = {{"confirm", Text, kReq}};

constexpr CommandSpec kCommands[] = {
    {"db_health", kSync, kNoArgs, kState, db_health},
    {"data_wipe_all", kSync, kConfirm, kState, data_wipe_all},
};

}  // namespace

std::span<const CommandSpec> database_commands() {
  return kCommands;
}

}  // namespace bml::commands
