/*
 * Reads and writes the settings table, where plain values and secrets share one key space and the
 * is_secret column tells them apart. General reads show a fixed marker in place of a secret; only
 * the secret functions encrypt or decrypt. Functions given a Locked database take the lock
 * themselves, while those given a bare Database rely on the caller holding it. Work that may reach
 * the key store runs with the lock released, so a secret is read first and decrypted afterwards,
 * or encrypted first and written afterwards.
 */
#include "store/settings.h"

#include <vector>

#include "store/secrets.h"
#include "store/setting_keys.h"
#include "util/time.h"

namespace bml::store {

namespace {

// Both upserts overwrite is_secret on conflict, so the last writer decides what kind of row it is.
// That is why settings_set has to refuse secret rows before it runs this one.
constexpr std::string_view kUpsertPlain =
    "INSERT INTO settings (key, value, is_secret, updated_at) VALUES (?1, ?2, 0, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, is_secret = 0, "
    "updated_at = excluded.updated_at";
constexpr std::string_view kUpsertSecret =
    "INSERT INTO settings (key, value, is_secret, updated_at) VALUES (?1, ?2, 1, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, is_secret = 1, "
    "updated_at = excluded.updated_at";

// Binds by position, so both statements must keep the order key, value, timestamp.
Status upsert(Database& db, std::string_view sql, std::string_view key, std::string_view value,
              const std::string& now) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, key); !st.ok()) return st;
  if (auto st = stmt->bind_text(2, value); !st.ok()) return st;
  if (auto st = stmt->bind_text(3, now); !st.ok()) return st;
  return stmt->run();
}

// A single key-bound query that yields one optional text; every failure reads as nothing.
std::optional<std::string> read_one_text(Database& db, std::string_view sql, std::string_view key) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt.ok()) return std::nullopt;
  if (!stmt->bind_text(1, key).ok()) return std::nullopt;
  auto row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  auto v = stmt->column_text(0);
  if (!v) return std::nullopt;
  // Copied, because the text belongs to the statement, which ends with this function.
  return std::string(*v);
}

// A database failure comes back as an error and not as false, which settings_set would take as
// leave to overwrite the row.
Result<bool> stored_as_secret(Database& db, std::string_view key) {
  auto stmt = Statement::prepare(db, "SELECT 1 FROM settings WHERE key = ?1 AND is_secret = 1");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, key); !st.ok()) return st.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  return *row;
}

// The keys of the other rows stored under a master key; a new key would leave them unreadable.
Result<std::vector<std::string>> keys_under_master_key(Database& db, std::string_view except) {
  // The excepted row is about to be replaced, so losing its old value does no harm. Rows in the
  // "b64:" form need no key and are not counted; the sort keeps the list in the error message
  // stable.
  auto stmt = Statement::prepare(db,
                                 "SELECT key FROM settings WHERE is_secret = 1 AND key <> ?1 AND "
                                 "substr(value, 1, 4) = 'kc1:' ORDER BY key");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, except); !st.ok()) return st.error();
  std::vector<std::string> keys;
  while (true) {
    auto row = stmt->step();
    // A partial list must not pass for the full one: an empty result lets a new master key be
    // made.
    if (!row.ok()) return row.error();
    if (!*row) break;
    auto key = stmt->column_text(0);
    if (!key) return stmt->column_type_error(0, "text");
    keys.emplace_back(*key);
  }
  return keys;
}

}  // namespace

// Goes by name alone, so it answers even before a row exists. setting_keys::kSecrets lists the
// same three keys, and a new secret has to be added in both places.
bool is_secret_setting_key(std::string_view key) {
  return key == setting_keys::kApiKey || key == setting_keys::kAccountToken ||
         key == setting_keys::kAccountRefresh;
}

// Only a failed prepare is reported as an error. After that, a failed bind or step, a missing row,
// a NULL and a value that is not text all read as no setting.
Result<std::optional<std::string>> settings_get(Locked<Database>& locked, std::string_view key) {
  auto db = locked.lock();
  auto stmt = Statement::prepare(*db, "SELECT value, is_secret FROM settings WHERE key = ?1");
  if (!stmt.ok()) return stmt.error();
  using Out = std::optional<std::string>;
  if (!stmt->bind_text(1, key).ok()) return Out();
  auto row = stmt->step();
  if (!row.ok() || !*row) return Out();
  // Without an integer flag the row cannot be classed as plain or secret, so its value is
  // withheld.
  if (stmt->column_type(1) != ColumnType::Integer) return Out();
  // Tested before the value is touched, so the stored text of a secret does not leave here; a
  // secret row whose value is NULL shows the marker as well.
  if (stmt->column_int64(1) == 1) return Out(std::string(kRedacted));
  if (stmt->column_type(0) == ColumnType::Null) return Out();
  auto v = stmt->column_text(0);
  if (!v) return Out();
  return Out(std::string(*v));
}

Status settings_set(Locked<Database>& locked, std::string_view key, std::string_view value) {
  if (key.empty()) return AppError::invalid("key required");
  const auto refuse = [&] {
    return AppError::invalid(std::string(key) + " is a secret; store it with secret_set");
  };
  // Known secret names are refused without the database, even when no row exists yet; the query
  // below catches rows stored as secrets under other names.
  if (is_secret_setting_key(key)) return refuse();
  auto db = locked.lock();
  // Checked under the same hold as the write: a plain write would replace the secret in clear.
  auto secret = stored_as_secret(*db, key);
  if (!secret.ok()) return secret.error();
  if (*secret) return refuse();
  return upsert(*db, kUpsertPlain, key, value, now_rfc3339());
}

// Stricter than settings_get: one row with an unexpected column type, or a failed step, fails the
// whole listing.
Result<Json> settings_all(Locked<Database>& locked) {
  auto db = locked.lock();
  auto stmt = Statement::prepare(*db, "SELECT key, value, is_secret FROM settings");
  if (!stmt.ok()) return stmt.error();
  Json out = Json::object();
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    auto key = stmt->column_text(0);
    if (!key) return stmt->column_type_error(0, "text");
    if (stmt->column_type(2) != ColumnType::Integer) return stmt->column_type_error(2, "integer");
    std::optional<std::string_view> value;
    if (stmt->column_type(1) != ColumnType::Null) {
      value = stmt->column_text(1);
      if (!value) return stmt->column_type_error(1, "text");
    }
    // A secret shows the marker even when its value is NULL, while a plain row with NULL is left
    // out of the object.
    if (stmt->column_int64(2) == 1) {
      out[std::string(*key)] = kRedacted;
    } else if (value) {
      out[std::string(*key)] = *value;
    }
  }
  return out;
}

Status secret_set(Locked<Database>& locked, MasterKey& key, std::string_view name,
                  std::string_view plaintext) {
  if (name.empty()) return AppError::invalid("key required");
  // Asked only when the key store holds no master key: the rows written under the old one
  // are the user's to give up, never the program's.
  const CreateCheck may_create = [&]() -> Status {
    // The inner lambda limits the lock to the query, so it is free again before the message is
    // built.
    Result<std::vector<std::string>> keys = [&] {
      auto db = locked.lock();
      return keys_under_master_key(*db, name);
    }();
    if (!keys.ok()) return keys.error();
    // With ai.apiKey as the only encrypted row, setting ai.apiKey again may make a new key. If
    // account.token is encrypted too, the same call is refused and names account.token.
    if (keys->empty()) return ok_status();
    std::string list;
    for (const auto& k : *keys) list += (list.empty() ? "" : ", ") + k;
    // Not found may mean locked (some providers find nothing then): no advice to give the
    // secrets up on that ground.
    return AppError::crypto("the " + std::string(key.backend_name()) +
                            " shows no master key, but the stored secrets " + list +
                            " were encrypted under one; the keyring may be locked or missing, "
                            "and a new key would leave them unreadable. Unlock the keyring "
                            "first, then try again.");
  };
  // The lock must not be held here: may_create takes it from inside this call, and the key store
  // may wait on a prompt.
  auto stored = encrypt_secret(key, plaintext, may_create);
  if (!stored.ok()) return stored.error();
  auto db = locked.lock();
  return upsert(*db, kUpsertSecret, name, *stored, now_rfc3339());
}

Result<std::optional<std::string>> secret_get(Locked<Database>& locked, MasterKey& key,
                                              std::string_view name) {
  std::optional<std::string> stored;
  {
    auto db = locked.lock();
    stored = read_secret_value(*db, name);
  }
  // No row, or one that cannot be read, gives an empty result; a value that is present but cannot
  // be decrypted gives an error.
  if (!stored) return std::optional<std::string>();
  auto plain = decrypt_secret(key, *stored);
  if (!plain.ok()) return plain.error();
  return std::optional<std::string>(std::move(plain).value());
}

// The answer holds only for this moment, since the row or the cached key can change before
// secret_get is called.
bool secret_get_needs_key_fetch(Locked<Database>& locked, const MasterKey& key,
                                std::string_view name) {
  std::optional<std::string> stored;
  {
    auto db = locked.lock();
    stored = read_secret_value(*db, name);
  }
  return stored && needs_master_key_fetch(key, *stored);
}

// Nothing is decrypted, so a secret whose master key is gone still counts as present.
Result<bool> secret_has(Locked<Database>& locked, std::string_view name) {
  auto db = locked.lock();
  auto stmt = Statement::prepare(
      *db, "SELECT COUNT(*) FROM settings WHERE key = ?1 AND is_secret = 1 AND value IS NOT NULL");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, name); !st.ok()) return st.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  return *row && stmt->column_int64(0) > 0;
}

Status secret_delete(Locked<Database>& locked, std::string_view name) {
  auto db = locked.lock();
  // The flag in the condition keeps a plain setting of the same name from being deleted.
  auto stmt = Statement::prepare(*db, "DELETE FROM settings WHERE key = ?1 AND is_secret = 1");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, name); !st.ok()) return st;
  return stmt->run();
}

// Returns the text as stored, still encrypted for a "kc1:" value; the caller passes it to
// decrypt_secret.
std::optional<std::string> read_secret_value(Database& db, std::string_view key) {
  return read_one_text(db, "SELECT value FROM settings WHERE key = ?1 AND is_secret = 1", key);
}

std::optional<std::string> read_plain_setting(Database& db, std::string_view key) {
  // The flag keeps a secret's stored text from being returned as a plain setting.
  return read_one_text(db, "SELECT value FROM settings WHERE key = ?1 AND is_secret = 0", key);
}

// Falls back to true on a failed query, a missing row or an unreadable value. Only the exact text
// "0" gives false; "false" or an empty string still gives true.
bool read_capture_hidden(Locked<Database>& locked) {
  auto db = locked.lock();
  auto stmt = Statement::prepare(*db, "SELECT value FROM settings WHERE key = 'ui.captureHidden'");
  if (!stmt.ok()) return true;
  auto row = stmt->step();
  if (!row.ok() || !*row) return true;
  auto v = stmt->column_text(0);
  return !(v && *v == "0");
}

}  // namespace bml::store
