// The `settings` table: flat text key/value rows, each plain or secret. Plain reads never
// reveal a secret ("__redacted__" stands in for it); secret rows hold the "kc1:" form of
// store/secrets.h. Functions taking Locked<Database> take the lock themselves for their SQL
// only; those taking Database& expect the caller to hold it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json.h"
#include "store/database.h"
#include "store/master_key.h"
#include "util/locked.h"

namespace bml::store {

inline constexpr std::string_view kRedacted = "__redacted__";

// Keys whose values are credentials: they are written only through secret_set.
bool is_secret_setting_key(std::string_view key);

// The value text; "__redacted__" for a secret row; nullopt for no row or a NULL value (and
// when the row cannot be read). Fails with Db only when the statement cannot be prepared.
Result<std::optional<std::string>> settings_get(Locked<Database>& db, std::string_view key);

// Writes a plain row. Fails with Invalid "key required" for an empty key, Invalid for a
// credential key or a key whose stored row is a secret (it would be replaced in clear), or Db.
Status settings_set(Locked<Database>& db, std::string_view key, std::string_view value);

// Every key mapped to its value text; secret rows map to "__redacted__"; plain rows with NULL
// are left out. Fails with Db.
Result<Json> settings_all(Locked<Database>& db);

// Encrypts and writes a secret row. The nonce, the master key and the encryption come before
// the database lock is taken. A new master key is made only when the key store holds none and
// no other row is stored under one (the refusal names them). Fails with Invalid "key
// required", Crypto or Db. May wait on an unlock prompt: never on the GTK main thread.
Status secret_set(Locked<Database>& db, MasterKey& key, std::string_view name,
                  std::string_view plaintext);

// The decrypted text, nullopt when no secret row with a value exists (database failures read
// as absent). The row is read under the lock; decryption (and a first fetch of the master key)
// happens after it is released; no master key is ever made for it. Fails with Crypto. May wait
// on an unlock prompt: never on the GTK main thread.
Result<std::optional<std::string>> secret_get(Locked<Database>& db, MasterKey& key,
                                              std::string_view name);

// Whether secret_get() of `name` would have to ask the key store for the master key (a stored
// "kc1:" value while the key is not cached), which may wait on the unlock prompt.
bool secret_get_needs_key_fetch(Locked<Database>& db, const MasterKey& key, std::string_view name);

// True when a secret row with a non-NULL value exists. Fails with Db.
Result<bool> secret_has(Locked<Database>& db, std::string_view name);

// Removes the secret row of the key; a plain row is left alone. Fails with Db.
Status secret_delete(Locked<Database>& db, std::string_view name);

// For native readers holding the lock: the stored value of the secret row, or nullopt for no
// row, NULL, a plain row or any database failure.
std::optional<std::string> read_secret_value(Database& db, std::string_view key);

// For native readers holding the lock: the plain row's value, or nullopt for no row, NULL, a
// secret row or any database failure.
std::optional<std::string> read_plain_setting(Database& db, std::string_view key);

// Whether the main window is to be hidden from screen capture: false only when the
// `ui.captureHidden` row holds exactly "0"; any failure means hidden. Takes the lock.
bool read_capture_hidden(Locked<Database>& db);

}  // namespace bml::store
