// Plain settings and secrets through the dispatcher, the stored secret format, and the
// master key's failure texts.
#include "store/settings.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "store/secrets.h"
#include "store_fixture.h"
#include "util/base64.h"

namespace bml::testing {
namespace {

constexpr char kCouldNotDecrypt[] =
    "crypto error: could not decrypt the stored secret \xE2\x80\x94 the Secret Service master "
    "key is missing or was replaced. Re-enter the value in Settings.";
// A key store that finds no item may only be locked: the texts say so and never advise giving
// up the stored secrets.
constexpr char kNoKeyFound[] =
    "crypto error: could not decrypt the stored secret \xE2\x80\x94 the Secret Service shows no "
    "master key: the keyring may be locked or missing. Unlock it first, then try again.";
std::string stranded(const std::string& keys) {
  return "crypto error: the Secret Service shows no master key, but the stored secrets " + keys +
         " were encrypted under one; the keyring may be locked or missing, and a new key would "
         "leave them unreadable. Unlock the keyring first, then try again.";
}

class SettingsTest : public StoreFixture {
 protected:
  std::string stored_value(const std::string& key) {
    auto db = state->db.lock();
    auto stmt = store::Statement::prepare(*db, "SELECT value FROM settings WHERE key = ?1");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, key).ok());
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row);
    return std::string(stmt->column_text(0).value_or("<not text>"));
  }
};

TEST_F(SettingsTest, PlainValuesRoundTripAndBadKeysAreRefused) {
  EXPECT_TRUE(ok("settings_get", {{"key", "never.written"}}).is_null());
  ok("settings_set", {{"key", "ui.theme"}, {"value", "dark"}});
  ok("settings_set", {{"key", "empty.value"}, {"value", ""}});
  ok("settings_set", {{"key", "  "}, {"value", "spaces"}});
  ok("settings_set", {{"key", "ui.theme"}, {"value", "light"}});
  EXPECT_EQ(ok("settings_get", {{"key", "ui.theme"}}), "light");
  EXPECT_EQ(ok("settings_get", {{"key", "empty.value"}}), "");
  EXPECT_EQ(ok("settings_get", {{"key", "  "}}), "spaces");

  EXPECT_EQ(failure("settings_set", {{"key", ""}, {"value", "x"}}).dump(),
            R"({"code":"INVALID","message":"invalid input: key required"})");
  // A credential written through the plain command would sit in the file in clear.
  for (const char* key : {"ai.apiKey", "account.token", "account.refresh"}) {
    Json err = failure("settings_set", {{"key", key}, {"value", "sk-live-123"}});
    EXPECT_EQ(err["code"], "INVALID");
    EXPECT_EQ(err["message"].get<std::string>().find("sk-live"), std::string::npos);
    EXPECT_TRUE(ok("settings_get", {{"key", key}}).is_null());
  }

  Reply missing = call_command(*dispatcher, "settings_set", {{"key", "a"}});
  EXPECT_EQ(missing.kind, Reply::Kind::Refused);
  EXPECT_EQ(missing.text,
            "invalid args `value` for command `settings_set`: command settings_set missing "
            "required key value");
  Json all = ok("settings_all");
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all["ui.theme"], "light");
}

TEST_F(SettingsTest, SecretsAreRedactedInPlainReadsAndReadBackInClear) {
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-live-123"}});
  EXPECT_EQ(ok("settings_get", {{"key", "ai.apiKey"}}), "__redacted__");
  EXPECT_EQ(ok("settings_all")["ai.apiKey"], "__redacted__");
  EXPECT_EQ(ok("secret_has", {{"key", "ai.apiKey"}}), true);
  EXPECT_EQ(ok("secret_get", {{"key", "ai.apiKey"}}), "sk-live-123");

  const std::string first = stored_value("ai.apiKey");
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-live-123"}});
  const std::string second = stored_value("ai.apiKey");
  EXPECT_TRUE(first.starts_with("kc1:"));
  EXPECT_NE(first, second);  // a fresh nonce every time
  EXPECT_EQ(first.find("sk-live"), std::string::npos);
  EXPECT_EQ(first.size(), 4 + 4 * ((28 + 11 + 2) / 3));

  ok("secret_set", {{"key", "empty"}, {"plaintext", ""}});
  EXPECT_EQ(stored_value("empty").size(), 44u);
  EXPECT_EQ(ok("secret_get", {{"key", "empty"}}), "");

  // A plain write never replaces a stored secret in clear, whatever its key; once the secret
  // is deleted the key may be written plain, and secret_delete leaves plain rows alone.
  ok("secret_set", {{"key", "custom.flag"}, {"plaintext", "hidden"}});
  const std::string sealed = stored_value("custom.flag");
  EXPECT_EQ(failure("settings_set", {{"key", "custom.flag"}, {"value", "shown"}}).dump(),
            R"({"code":"INVALID","message":"invalid input: custom.flag is a secret; store it )"
            R"(with secret_set"})");
  EXPECT_EQ(stored_value("custom.flag"), sealed);
  EXPECT_EQ(ok("secret_get", {{"key", "custom.flag"}}), "hidden");
  ok("secret_delete", {{"key", "custom.flag"}});
  ok("settings_set", {{"key", "custom.flag"}, {"value", "shown"}});
  EXPECT_EQ(ok("secret_has", {{"key", "custom.flag"}}), false);
  EXPECT_TRUE(ok("secret_get", {{"key", "custom.flag"}}).is_null());
  ok("secret_delete", {{"key", "custom.flag"}});
  EXPECT_EQ(ok("settings_get", {{"key", "custom.flag"}}), "shown");
  // A secret over a plain row is still allowed (the value leaves the file's clear text).
  ok("secret_set", {{"key", "custom.flag"}, {"plaintext", "sealed again"}});
  EXPECT_EQ(ok("secret_get", {{"key", "custom.flag"}}), "sealed again");

  ok("secret_delete", {{"key", "ai.apiKey"}});
  ok("secret_delete", {{"key", "never.there"}});
  EXPECT_EQ(ok("secret_has", {{"key", "ai.apiKey"}}), false);
  EXPECT_TRUE(ok("secret_get", {{"key", "ai.apiKey"}}).is_null());

  EXPECT_EQ(failure("secret_set", {{"key", ""}, {"plaintext", "x"}}).dump(),
            R"({"code":"INVALID","message":"invalid input: key required"})");
}

TEST_F(SettingsTest, RowsWrittenFromOutsideAreReadSafely) {
  sql("INSERT INTO settings (key, value, is_secret, updated_at) VALUES "
      "('null.secret', NULL, 1, 't'), ('null.plain', NULL, 0, 't'), ('two', 'x', 2, 't')");
  Json all = ok("settings_all");
  EXPECT_EQ(all.dump(), R"({"null.secret":"__redacted__","two":"x"})");
  EXPECT_EQ(ok("secret_has", {{"key", "null.secret"}}), false);
  EXPECT_TRUE(ok("secret_get", {{"key", "null.secret"}}).is_null());
  EXPECT_TRUE(ok("settings_get", {{"key", "null.plain"}}).is_null());
  EXPECT_EQ(ok("settings_get", {{"key", "null.secret"}}), "__redacted__");
  EXPECT_EQ(key_store->finds(), 0);  // no secret was decrypted, so no key was needed
}

// Records each event with the row its change names as a second connection to the file reads
// it at that moment: a value sent before its write committed would read as missing or old.
class CommittedReadingHandle final : public AppHandle {
 public:
  struct Seen {
    std::string name;
    Json payload;
    std::optional<std::string> committed;
  };
  explicit CommittedReadingHandle(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  void emit(std::string_view event, const Json& payload) override {
    std::optional<std::string> committed;
    if (payload.contains("changes") && payload["changes"].size() == 1) {
      auto db = store::Database::open(db_path_);
      EXPECT_TRUE(db.ok());
      if (db.ok()) {
        committed = store::read_plain_setting(*db, payload["changes"].begin().key());
      }
    }
    std::lock_guard lock(mu_);
    seen_.push_back({std::string(event), payload, std::move(committed)});
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit(int) override {}

  std::vector<Seen> take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  std::filesystem::path db_path_;
  std::mutex mu_;
  std::vector<Seen> seen_;  // guarded by mu_
};

// A command from the window `window`, through a dispatcher over `app`.
Reply call_from(Dispatcher& d, const std::string& window, const std::string& name, Json args) {
  std::promise<Reply> settled;
  CommandRequest req{name, std::move(args), window,
                     Resolver([&](Reply r) { settled.set_value(std::move(r)); })};
  EXPECT_TRUE(d.invoke_handler(req)) << name;
  return settled.get_future().get();
}

TEST_F(SettingsTest, EveryNativeWriteTellsTheWindowsAfterItCommittedNamingTheWriter) {
  CommittedReadingHandle handle(dir.path() / "brindlemark.db");
  Dispatcher d(
      handle, [this] { return state.get(); }, 2);
  const auto changed = [](const std::string& from, const std::string& key,
                          const std::string& value) {
    return Json{{"from", from}, {"changes", {{key, value}}}};
  };

  EXPECT_EQ(
      call_from(d, "assistant", "settings_set", {{"key", "ai.answer.length"}, {"value", "bullet"}})
          .kind,
      Reply::Kind::Ok);
  EXPECT_EQ(call_from(d, "main", "settings_set", {{"key", "ai.language"}, {"value", ""}}).kind,
            Reply::Kind::Ok);
  EXPECT_EQ(call_from(d, "main", "screen_capture_set_hidden", {{"hidden", false}}).kind,
            Reply::Kind::Ok);
  EXPECT_EQ(call_from(d, "assistant", "screen_capture_set_hidden", {{"hidden", true}}).kind,
            Reply::Kind::Ok);
  std::vector<CommittedReadingHandle::Seen> seen = handle.take();
  ASSERT_EQ(seen.size(), 4u);
  const std::pair<Json, std::string> expected[] = {
      {changed("assistant", "ai.answer.length", "bullet"), "bullet"},
      {changed("main", "ai.language", ""), ""},
      {changed("main", "ui.captureHidden", "0"), "0"},
      {changed("assistant", "ui.captureHidden", "1"), "1"},
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, "settings:changed");
    EXPECT_EQ(seen[i].payload, expected[i].first) << seen[i].payload.dump();
    EXPECT_EQ(seen[i].committed, expected[i].second) << seen[i].payload.dump();
  }

  // A refused write stores nothing and tells no one.
  EXPECT_EQ(call_from(d, "main", "settings_set", {{"key", ""}, {"value", "x"}}).kind,
            Reply::Kind::Failed);
  EXPECT_EQ(call_from(d, "main", "settings_set", {{"key", "ai.apiKey"}, {"value", "sk-1"}}).kind,
            Reply::Kind::Failed);
  EXPECT_EQ(call_from(d, "main", "settings_set", {{"key", "a"}}).kind, Reply::Kind::Refused);
  EXPECT_TRUE(handle.take().empty());
  d.drain();
}

TEST_F(SettingsTest, CaptureSettingIsHiddenUnlessExactlyZero) {
  EXPECT_TRUE(store::read_capture_hidden(state->db));
  const std::pair<const char*, bool> cases[] = {
      {"0", false}, {"1", true}, {"", true}, {" 0", true}, {"false", true}};
  for (const auto& [value, hidden] : cases) {
    ok("settings_set", {{"key", "ui.captureHidden"}, {"value", value}});
    EXPECT_EQ(store::read_capture_hidden(state->db), hidden) << value;
  }
  sql("UPDATE settings SET value = NULL WHERE key = 'ui.captureHidden'");
  EXPECT_TRUE(store::read_capture_hidden(state->db));
  sql("DROP TABLE settings");
  EXPECT_TRUE(store::read_capture_hidden(state->db));
}

TEST_F(SettingsTest, PlainSettingReaderSkipsSecretsAndFailures) {
  ok("settings_set", {{"key", "feature.dsp"}, {"value", "true"}});
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "k"}});
  auto db = state->db.lock();
  EXPECT_EQ(store::read_plain_setting(*db, "feature.dsp").value_or("-"), "true");
  EXPECT_FALSE(store::read_plain_setting(*db, "ai.apiKey").has_value());
  EXPECT_FALSE(store::read_plain_setting(*db, "missing").has_value());
}

// --- The stored format -------------------------------------------------------------------

std::string raw_key(char fill) {
  return std::string(32, fill);
}

TEST(SecretFormat, DecodesEachStoredFormAndRefusesTheRest) {
  auto store = std::make_shared<MemoryKeyStore>(raw_key('k'));
  store::MasterKey key(store);
  auto enc = [&](std::string_view plain) {
    auto r = store::encrypt_secret(key, plain, {});
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::string();
  };
  const std::string valid = enc("sk-live-\xC3\xA9");
  std::string flipped_payload = *base64_decode(valid.substr(4)).bytes;
  flipped_payload.back() ^= 0x01;
  std::string flipped_cipher = *base64_decode(valid.substr(4)).bytes;
  flipped_cipher[12] ^= 0x01;

  struct Case {
    std::string stored;
    std::string plain;  // expected plaintext, or empty when `error` is set
    std::string error;
  };
  const Case cases[] = {
      {valid, "sk-live-\xC3\xA9", ""},
      {enc(""), "", ""},
      {"b64:" + base64_encode("legacy value"), "legacy value", ""},
      {"b64:", "", ""},
      {"kc1:" + base64_encode(std::string(12, 'n')), "",
       "crypto error: stored secret is truncated"},
      {"kc1:", "", "crypto error: stored secret is truncated"},
      {"kc1:" + base64_encode(std::string(27, 'n')), "", kCouldNotDecrypt},
      {"kc1:" + base64_encode(flipped_payload), "", kCouldNotDecrypt},
      {"kc1:" + base64_encode(flipped_cipher), "", kCouldNotDecrypt},
      {"kc1:" + valid.substr(4, valid.size() - 5), "",
       "crypto error: invalid base64 length " + std::to_string(valid.size() - 5)},
      {"kc1:!!!!", "", "crypto error: invalid base64 symbol at offset 0"},
      {"b64:aGk", "", "crypto error: invalid base64 length 3"},
      {"b64:aGl=", "", "crypto error: invalid base64 trailing bits at offset 2"},
      {"dpapi:AQID", "",
       "crypto error: DPAPI ciphertext present but the `dpapi` feature is not enabled"},
      {"dpapi", "", "crypto error: unrecognized secret format"},
      {"kc1", "", "crypto error: unrecognized secret format"},
      {"KC1:" + valid.substr(4), "", "crypto error: unrecognized secret format"},
      {"", "", "crypto error: unrecognized secret format"},
      {"sk-plain-garbage", "", "crypto error: unrecognized secret format"},
      {enc("\xFF\xFE"), "", "crypto error: invalid utf-8 sequence at byte offset 0"},
      {"b64:" + base64_encode("ok\xC3"), "",
       "crypto error: invalid utf-8 sequence at byte offset 2"},
  };
  for (const auto& c : cases) {
    auto r = store::decrypt_secret(key, c.stored);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.stored << ": " << r.error().message();
      EXPECT_EQ(*r, c.plain);
    } else {
      ASSERT_FALSE(r.ok()) << c.stored;
      EXPECT_EQ(r.error().kind(), ErrorKind::Crypto);
      EXPECT_EQ(r.error().message(), c.error) << c.stored;
    }
  }

  // Under another master key a valid value does not decrypt.
  store::MasterKey other(std::make_shared<MemoryKeyStore>(raw_key('x')));
  auto r = store::decrypt_secret(other, valid);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kCouldNotDecrypt);
}

// --- The master key -----------------------------------------------------------------------

TEST_F(SettingsTest, MasterKeyIsCreatedOnceAndServedFromTheCache) {
  ok("secret_set", {{"key", "a"}, {"plaintext", "1"}});
  ASSERT_TRUE(key_store->item().has_value());
  EXPECT_EQ(key_store->item()->size(), 32u);
  key_store->set_item(std::nullopt);  // removed behind the application's back
  EXPECT_EQ(ok("secret_get", {{"key", "a"}}), "1");
  ok("secret_set", {{"key", "b"}, {"plaintext", "2"}});
  EXPECT_EQ(key_store->finds(), 1);
  EXPECT_EQ(key_store->saves(), 1);

  // The next process finds no item: the old rows cannot be read, and a read makes no key.
  auto emptied = std::make_shared<MemoryKeyStore>();
  open_state(emptied);
  EXPECT_EQ(failure("secret_get", {{"key", "a"}}).dump(),
            Json({{"code", "CRYPTO"}, {"message", kNoKeyFound}}).dump());
  EXPECT_EQ(emptied->saves(), 0);
  // Re-entering one value would strand the other row under a key that may only be locked
  // away: it is refused, saying which, until that row is gone too.
  const std::string refusal =
      failure("secret_set", {{"key", "a"}, {"plaintext", "re-entered"}})["message"];
  EXPECT_EQ(refusal, stranded("b"));
  for (const std::string& text : {refusal, std::string(kNoKeyFound)}) {
    EXPECT_EQ(text.find("delete"), std::string::npos) << text;
    EXPECT_NE(text.find("may be locked"), std::string::npos) << text;
  }
  EXPECT_EQ(emptied->saves(), 0);
  ok("secret_delete", {{"key", "b"}});
  ok("secret_set", {{"key", "a"}, {"plaintext", "re-entered"}});
  EXPECT_EQ(emptied->saves(), 1);
  EXPECT_EQ(ok("secret_get", {{"key", "a"}}), "re-entered");
}

TEST_F(SettingsTest, KeyStoreFailuresSurfaceTheirTextsAndAreNotCached) {
  auto inner = std::make_shared<MemoryKeyStore>();
  auto locked_first = std::make_shared<FailingKeyStore>(inner, 1);
  open_state(locked_first);
  EXPECT_EQ(failure("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "k"}}).dump(),
            Json({{"code", "CRYPTO"},
                  {"message",
                   "crypto error: Secret Service is unavailable (the keyring is locked). Unlock "
                   "your login keyring and retry."}})
                .dump());
  EXPECT_EQ(ok("secret_has", {{"key", "ai.apiKey"}}), false);    // nothing written
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "k"}});  // the next call asks again
  EXPECT_EQ(ok("secret_get", {{"key", "ai.apiKey"}}), "k");

  open_state(std::make_shared<FailingKeyStore>(std::make_shared<MemoryKeyStore>(), 2));
  sql("DELETE FROM settings");  // no row stranded: the new key's save is what fails
  EXPECT_EQ(failure("secret_set", {{"key", "x"}, {"plaintext", "k"}})["message"],
            "crypto error: Secret Service write failed: permission denied");
  EXPECT_EQ(ok("secret_has", {{"key", "x"}}), false);

  open_state(std::make_shared<MemoryKeyStore>(std::string(16, 's')));
  const std::string wrong_size =
      "crypto error: Secret Service item app.brindlemark.lab/secrets-master-key holds 16 bytes, "
      "expected 32";
  EXPECT_EQ(failure("secret_set", {{"key", "x"}, {"plaintext", "k"}})["message"], wrong_size);
  sql("INSERT INTO settings (key, value, is_secret, updated_at) VALUES ('old', 'kc1:" +
      base64_encode(std::string(40, 'c')) + "', 1, 't')");
  EXPECT_EQ(failure("secret_get", {{"key", "old"}})["message"], wrong_size);
}

// Takes the database lock from another thread while the key store is being asked: it must be
// free, since a first fetch may wait on an unlock prompt.
class LockProbeKeyStore final : public platform::KeyStore {
 public:
  explicit LockProbeKeyStore(Locked<store::Database>** db) : db_(db) {}
  ~LockProbeKeyStore() override {
    for (auto& f : probes_) f.wait();
  }
  Result<platform::KeyItemState> find() override {
    probe();
    return item_ ? platform::KeyItemState::Unlocked : platform::KeyItemState::Absent;
  }
  Result<bool> unlock() override { return true; }
  Result<std::optional<std::string>> load() override {
    probe();
    return item_;
  }
  Status save(std::string_view bytes) override {
    probe();
    item_ = std::string(bytes);
    return ok_status();
  }
  std::string_view backend_name() const override { return "Secret Service"; }
  std::string_view service() const override { return "app.brindlemark.lab"; }
  std::string_view account() const override { return platform::kMasterKeyAccount; }
  int held_probes = 0;
  int probes() const { return static_cast<int>(probes_.size()); }

 private:
  void probe() {
    auto f = std::async(std::launch::async, [db = *db_] { auto g = db->lock(); });
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) ++held_probes;
    probes_.push_back(std::move(f));
  }
  Locked<store::Database>** db_;
  std::optional<std::string> item_;
  std::vector<std::future<void>> probes_;
};

TEST_F(SettingsTest, TheMasterKeyIsFetchedWithoutHoldingTheDatabaseLock) {
  Locked<store::Database>* db = nullptr;
  auto probe = std::make_shared<LockProbeKeyStore>(&db);
  open_state(probe);
  db = &state->db;
  ok("secret_set", {{"key", "a"}, {"plaintext", "1"}});  // find, then save of a new key
  open_state(probe);                                     // a new process: same item, empty cache
  db = &state->db;
  EXPECT_EQ(ok("secret_get", {{"key", "a"}}), "1");  // find, load
  EXPECT_EQ(probe->probes(), 4);
  EXPECT_EQ(probe->held_probes, 0);
}

// --- What the key store's answers decide -------------------------------------------------

constexpr char kLocked[] =
    "crypto error: the Secret Service is locked: unlock the keyring and try again";
constexpr char kUnreachable[] =
    "crypto error: Secret Service is unavailable (The name org.freedesktop.secrets was not "
    "provided). Unlock your login keyring and retry.";

// A database holding "ai.apiKey" under the key of `store`'s item, and a new process over it
// whose key store is then put into the state under test.
TEST_F(SettingsTest, OnlyAnAbsentItemMakesANewKeyAndOnlyForAWrite) {
  enum class Store { Unlocked, LockedAccepted, LockedDismissed, Absent, Unreachable };
  struct Case {
    Store store;
    const char* read_error;   // secret_get of the stored key; empty: it reads back
    const char* write_error;  // secret_set of another key; empty: it is written
    int unlocks;              // prompts shown by the read and the write
  };
  const std::string stranded_api_key = stranded("ai.apiKey");
  const char* kStranded = stranded_api_key.c_str();
  const Case cases[] = {
      {Store::Unlocked, "", "", 0},
      {Store::LockedAccepted, "", "", 1},
      {Store::LockedDismissed, kLocked, kLocked, 2},
      {Store::Absent, kNoKeyFound, kStranded, 0},
      {Store::Unreachable, kUnreachable, kUnreachable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.store));
    auto ks = std::make_shared<MemoryKeyStore>();
    open_state(ks);
    sql("DELETE FROM settings");
    ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-old"}});
    const std::optional<std::string> original = ks->item();
    ASSERT_TRUE(original.has_value());

    open_state(ks);  // a new process: empty cache, same item and rows
    switch (c.store) {
      case Store::Unlocked:
        break;
      case Store::LockedAccepted:
        ks->set_locked(true);
        break;
      case Store::LockedDismissed:
        ks->set_locked(true);
        ks->set_prompt(MemoryKeyStore::Prompt::Dismiss);
        break;
      case Store::Absent:
        ks->set_item(std::nullopt);
        break;
      case Store::Unreachable:
        ks->set_unreachable(true);
        break;
    }
    const int saves_before = ks->saves();
    const int unlocks_before = ks->unlocks();
    if (*c.read_error == '\0') {
      EXPECT_EQ(ok("secret_get", {{"key", "ai.apiKey"}}), "sk-old");
    } else {
      EXPECT_EQ(failure("secret_get", {{"key", "ai.apiKey"}}).dump(),
                Json({{"code", "CRYPTO"}, {"message", c.read_error}}).dump());
    }
    if (*c.write_error == '\0') {
      ok("secret_set", {{"key", "account.token"}, {"plaintext", "tok"}});
    } else {
      EXPECT_EQ(failure("secret_set", {{"key", "account.token"}, {"plaintext", "tok"}})["message"],
                c.write_error);
      EXPECT_EQ(ok("secret_has", {{"key", "account.token"}}), false);
    }
    EXPECT_EQ(ks->unlocks() - unlocks_before, c.unlocks);
    // No state but an absent item ever replaces the key, and even then not over stored rows.
    EXPECT_EQ(ks->saves(), saves_before);
    if (c.store != Store::Absent) {
      EXPECT_EQ(ks->item(), original);
    }

    // Once the user unlocks (or the service answers again) the next call asks again and reads
    // the old key: nothing was lost.
    if (c.store == Store::LockedDismissed || c.store == Store::Unreachable) {
      ks->set_prompt(MemoryKeyStore::Prompt::Accept);
      ks->set_unreachable(false);
      EXPECT_EQ(ok("secret_get", {{"key", "ai.apiKey"}}), "sk-old");
      EXPECT_FALSE(ks->locked());
      EXPECT_EQ(ks->item(), original);
    }
  }
}

// The page calls again as soon as it sees a failure, which is answered inside the turn that
// failed: that call, made before the turn has ended, asks the key store again rather than being
// handed the old failure.
TEST_F(SettingsTest, ACallMadeOnceAFailureWasAnsweredAsksTheKeyStoreAgain) {
  enum class Store { LockedDismissed, Unreachable };
  const struct {
    Store store;
    const char* error;
  } cases[] = {{Store::LockedDismissed, kLocked}, {Store::Unreachable, kUnreachable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.store));
    auto ks = std::make_shared<MemoryKeyStore>();
    open_state(ks);
    sql("DELETE FROM settings");
    ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-old"}});
    open_state(ks);  // a new process: the key is not cached
    if (c.store == Store::LockedDismissed) {
      ks->set_locked(true);
      ks->set_prompt(MemoryKeyStore::Prompt::Dismiss);
    } else {
      ks->set_unreachable(true);
    }

    std::promise<Reply> first;
    std::promise<Reply> again;
    auto again_reply = again.get_future();
    CommandRequest req{
        "secret_get", Json({{"key", "ai.apiKey"}}), "main", Resolver([&](Reply r) {
          // On the worker that failed, before its turn ends: the user fixes the store and the
          // page calls again.
          ks->set_prompt(MemoryKeyStore::Prompt::Accept);
          ks->set_unreachable(false);
          CommandRequest next{"secret_get", Json({{"key", "ai.apiKey"}}), "main",
                              Resolver([&](Reply r2) { again.set_value(std::move(r2)); })};
          EXPECT_TRUE(dispatcher->invoke_handler(next));
          // The new call reaches the master key while this turn still runs.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (state->master_key->test_kept() == 0 &&
                 again_reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
              ADD_FAILURE() << "the second call never reached the master key";
              break;
            }
          }
          first.set_value(std::move(r));
        })};
    ASSERT_TRUE(dispatcher->invoke_handler(req));
    auto first_reply = first.get_future();
    ASSERT_EQ(first_reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Reply failed = first_reply.get();
    ASSERT_EQ(failed.kind, Reply::Kind::Failed);
    EXPECT_EQ(failed.value["message"], c.error);

    ASSERT_EQ(again_reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Reply r = again_reply.get();
    EXPECT_EQ(r.kind, Reply::Kind::Ok) << r.value.dump();
    EXPECT_EQ(r.value, "sk-old");
    EXPECT_EQ(ks->unlocks(), c.store == Store::LockedDismissed ? 2 : 0);
  }
}

// A read never makes a key, and a new key over an empty database is made once.
TEST_F(SettingsTest, TheFirstWriteMakesTheKeyWhenNoSecretIsStored) {
  sql("INSERT INTO settings (key, value, is_secret, updated_at) VALUES ('legacy', 'b64:" +
      base64_encode("plain old") + "', 1, 't')");
  EXPECT_EQ(ok("secret_get", {{"key", "legacy"}}), "plain old");  // needs no key
  EXPECT_EQ(key_store->finds(), 0);
  sql("INSERT INTO settings (key, value, is_secret, updated_at) VALUES ('orphan', 'kc1:" +
      base64_encode(std::string(40, 'c')) + "', 1, 't')");
  EXPECT_EQ(failure("secret_get", {{"key", "orphan"}})["message"], kNoKeyFound);
  EXPECT_EQ(key_store->saves(), 0);
  // A "b64:" row was never under a key; the "kc1:" row being overwritten is given up by the
  // write itself.
  ok("secret_set", {{"key", "orphan"}, {"plaintext", "new"}});
  EXPECT_EQ(key_store->saves(), 1);
  EXPECT_EQ(ok("secret_get", {{"key", "orphan"}}), "new");
}

// The commands that may wait on the key store run off the calling thread: while an unlock
// prompt is up, the other commands keep answering.
TEST_F(SettingsTest, AnUnlockPromptDoesNotHoldUpTheOtherCommands) {
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-old"}});
  open_state(key_store);
  key_store->set_locked(true);
  std::promise<void> prompt_shown;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  key_store->set_prompt_hook([&] {
    prompt_shown.set_value();
    answered.wait();
  });

  std::promise<Reply> reply;
  CommandRequest req{"secret_get", Json({{"key", "ai.apiKey"}}), "main",
                     Resolver([&](Reply r) { reply.set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher->invoke_handler(req));  // returns while the prompt waits
  auto pending = reply.get_future();
  ASSERT_EQ(prompt_shown.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  EXPECT_EQ(ok("settings_get", {{"key", "ai.apiKey"}}), "__redacted__");
  EXPECT_EQ(ok("secret_has", {{"key", "ai.apiKey"}}), true);
  ok("settings_set", {{"key", "ui.theme"}, {"value", "dark"}});
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  answer.set_value();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  Reply r = pending.get();
  EXPECT_EQ(r.kind, Reply::Kind::Ok);
  EXPECT_EQ(r.value, "sk-old");
}

// Secret calls that wait for the key hold no worker each: with the prompt up, a burst of them
// leaves the pool to the other commands, sees one prompt, and is answered from its outcome.
TEST_F(SettingsTest, SecretCallsWaitingOnThePromptLeaveThePoolToTheOthers) {
  for (const auto answer : {MemoryKeyStore::Prompt::Accept, MemoryKeyStore::Prompt::Dismiss}) {
    SCOPED_TRACE(answer == MemoryKeyStore::Prompt::Accept ? "accepted" : "dismissed");
    auto ks = std::make_shared<MemoryKeyStore>();
    open_state(ks);
    sql("DELETE FROM settings");
    ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-old"}});
    open_state(ks);  // a new process: the key is not cached
    // The application's pool size.
    dispatcher = std::make_unique<Dispatcher>(
        app, [this] { return state.get(); }, 8);
    ks->set_locked(true);
    ks->set_prompt(answer);
    std::promise<void> prompt_up;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ks->set_prompt_hook([&] {
      prompt_up.set_value();
      released.wait();
    });

    constexpr int kCalls = 14;
    std::mutex mu;
    std::vector<Reply> replies;
    std::condition_variable all_in;
    auto start = [&](const std::string& name, Json args) {
      CommandRequest req{name, std::move(args), "main", Resolver([&](Reply r) {
                           std::lock_guard lock(mu);
                           replies.push_back(std::move(r));
                           all_in.notify_all();
                         })};
      ASSERT_TRUE(dispatcher->invoke_handler(req));
    };
    for (int i = 0; i < 12; ++i) start("secret_get", {{"key", "ai.apiKey"}});
    start("secret_set", {{"key", "account.token"}, {"plaintext", "tok"}});
    start("secret_set", {{"key", "ai.other"}, {"plaintext", "x"}});
    ASSERT_EQ(prompt_up.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // A pool command answers while the prompt is up (nothing listens on port 1).
    std::promise<Reply> ping;
    CommandRequest req{"local_stt_ping", Json({{"baseUrl", "http://127.0.0.1:1"}}), "main",
                       Resolver([&](Reply r) { ping.set_value(std::move(r)); })};
    ASSERT_TRUE(dispatcher->invoke_handler(req));
    auto pinged = ping.get_future();
    ASSERT_EQ(pinged.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the pool is held by calls waiting for the key";
    EXPECT_EQ(pinged.get().kind, Reply::Kind::Ok);
    {
      std::lock_guard lock(mu);
      EXPECT_TRUE(replies.empty());
    }
    // Every other call waits for the prompt's outcome without a thread: none comes after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state->master_key->test_kept() != kCalls - 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << state->master_key->test_kept() << " calls kept";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    release.set_value();
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(all_in.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return replies.size() == kCalls; }));
      for (const Reply& r : replies) {
        if (answer == MemoryKeyStore::Prompt::Accept) {
          ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.value.dump();
          EXPECT_TRUE(r.value == "sk-old" || r.value.is_null()) << r.value.dump();
        } else {
          ASSERT_EQ(r.kind, Reply::Kind::Failed);
          EXPECT_EQ(r.value["message"], kLocked);
        }
      }
    }
    EXPECT_EQ(ks->unlocks(), 1);
    EXPECT_EQ(ks->saves(), 1);  // only the first process's key
    const bool accepted = answer == MemoryKeyStore::Prompt::Accept;
    EXPECT_EQ(ok("secret_has", {{"key", "account.token"}}), accepted);
    if (accepted) {
      EXPECT_EQ(ok("secret_get", {{"key", "ai.other"}}), "x");
    }
  }
}

// An unlock prompt nobody answers (behind a full-screen meeting) holds the secret calls only
// for the master key's bound: they are answered as locked and nothing is written; the prompt
// stays up, a later call waits for that same prompt rather than showing another, and once the
// user answers it the old key reads back.
TEST_F(SettingsTest, AnUnansweredPromptHoldsTheSecretCallsOnlyForTheBound) {
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-old"}});
  open_state(key_store);  // a new process: the key is not cached
  state->master_key = std::make_shared<store::MasterKey>(key_store, std::chrono::milliseconds(300));
  key_store->set_locked(true);
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  auto prompt_up = std::make_shared<std::atomic<bool>>(false);
  key_store->set_prompt_hook([prompt_up, answered] {
    *prompt_up = true;
    answered.wait();
    *prompt_up = false;
  });
  // However the test ends, the prompt is answered, so no thread is left waiting on it.
  struct AnswerAtExit {
    std::promise<void>& answer;
    bool done = false;
    ~AnswerAtExit() {
      if (!done) answer.set_value();
    }
  } answer_at_exit{answer};

  PendingCalls calls(*dispatcher);
  calls.start("secret_set", {{"key", "account.token"}, {"plaintext", "tok"}});
  for (int i = 0; i < 3; ++i) calls.start("secret_get", {{"key", "ai.apiKey"}});
  calls.start("secret_set", {{"key", "ai.other"}, {"plaintext", "x"}});
  auto replies = calls.wait_all();
  ASSERT_TRUE(replies.has_value()) << "calls still waiting on the prompt";
  for (const Reply& r : *replies) {
    ASSERT_EQ(r.kind, Reply::Kind::Failed) << r.value.dump();
    EXPECT_EQ(r.value["message"], kLocked);
  }
  EXPECT_TRUE(*prompt_up);
  EXPECT_EQ(key_store->unlocks(), 1);

  EXPECT_EQ(failure("secret_get", {{"key", "ai.apiKey"}})["message"], kLocked);
  EXPECT_EQ(key_store->unlocks(), 1);  // no second prompt over the first

  answer_at_exit.done = true;
  answer.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (key_store->locked()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the prompt's answer never arrived";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A write answered as failed stays unwritten after the prompt is answered.
  EXPECT_EQ(ok("secret_has", {{"key", "account.token"}}), false);
  EXPECT_EQ(ok("secret_has", {{"key", "ai.other"}}), false);
  EXPECT_EQ(ok("secret_get", {{"key", "ai.apiKey"}}), "sk-old");
  ok("secret_set", {{"key", "account.token"}, {"plaintext", "tok"}});
  EXPECT_EQ(ok("secret_get", {{"key", "account.token"}}), "tok");
  EXPECT_EQ(key_store->unlocks(), 1);
  EXPECT_EQ(key_store->saves(), 1);  // only the first process's key
}

// A keyring unlocked another way (the desktop's own dialog, a login) while the application's
// prompt stays unanswered: the call waiting on that prompt reads the key once the bound has
// passed, and a call made after one failed as locked reads it at once, with no second prompt.
TEST_F(SettingsTest, AKeyringUnlockedAnotherWayIsReadWhileTheOldPromptStaysUp) {
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-old"}});
  // The prompts stay up until the case lets them go; one hook for the whole test, so none is
  // replaced while a prompt's thread runs it.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int up = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  key_store->set_prompt_hook([gate] {
    std::unique_lock lock(gate->mu);
    ++gate->up;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    --gate->up;
    gate->cv.notify_all();
  });
  const auto prompts_up = [gate] {
    std::lock_guard lock(gate->mu);
    return gate->up;
  };
  // However a case ends, its prompt is answered and its thread has left the hook.
  struct AnswerAtExit {
    std::shared_ptr<Gate> gate;
    ~AnswerAtExit() {
      std::unique_lock lock(gate->mu);
      gate->open = true;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->up == 0; });
      gate->open = false;
    }
  };
  enum class When { DuringTheWait, AfterAFailedCall };
  for (When when : {When::DuringTheWait, When::AfterAFailedCall}) {
    SCOPED_TRACE(when == When::DuringTheWait ? "during the wait" : "after a failed call");
    AnswerAtExit answer_at_exit{gate};
    open_state(key_store);  // a new process: the key is not cached
    state->master_key =
        std::make_shared<store::MasterKey>(key_store, std::chrono::milliseconds(300));
    key_store->set_locked(true);
    const int unlocks_before = key_store->unlocks();

    if (when == When::DuringTheWait) {
      PendingCalls calls(*dispatcher);
      calls.start("secret_get", {{"key", "ai.apiKey"}});
      {
        std::unique_lock lock(gate->mu);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->up; }))
            << "no prompt came up";
      }
      key_store->set_locked(false);
      auto replies = calls.wait_all();
      ASSERT_TRUE(replies.has_value()) << "the call still waits on the prompt";
      ASSERT_EQ(replies->front().kind, Reply::Kind::Ok) << replies->front().value.dump();
      EXPECT_EQ(replies->front().value, "sk-old");
    } else {
      EXPECT_EQ(failure("secret_get", {{"key", "ai.apiKey"}})["message"], kLocked);
      key_store->set_locked(false);
      EXPECT_EQ(ok("secret_get", {{"key", "ai.apiKey"}}), "sk-old");
    }
    EXPECT_EQ(prompts_up(), 1);  // the old prompt is still up, unanswered
    EXPECT_EQ(key_store->unlocks() - unlocks_before, 1);
    ok("secret_set", {{"key", "ai.other"}, {"plaintext", "x"}});
    EXPECT_EQ(ok("secret_get", {{"key", "ai.other"}}), "x");
  }
  EXPECT_EQ(key_store->saves(), 1);  // only the first process's key
}

// Whether the thread `tid` of this process is asleep in the kernel (a futex: here, the wait for
// the fetch in flight, the only lock it can block on).
bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Reads that wait for a fetch in flight share its failure: one dismissed prompt answers them
// all, and the read after them asks again.
TEST(MasterKeyFetch, CallsThatWaitedShareTheFailureOfTheFetchInFlight) {
  auto ks = std::make_shared<MemoryKeyStore>(std::string(32, 'k'));
  ks->set_locked(true);
  ks->set_prompt(MemoryKeyStore::Prompt::Dismiss);
  std::promise<void> prompt_up;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> prompts = 0;
  ks->set_prompt_hook([&] {
    if (prompts++ == 0) {
      prompt_up.set_value();
      released.wait();
    }
  });
  store::MasterKey key(ks);
  auto first = std::async(std::launch::async, [&] { return key.get_existing(); });
  ASSERT_EQ(prompt_up.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  std::atomic<pid_t> waiter_tid = 0;
  auto second = std::async(std::launch::async, [&] {
    waiter_tid = static_cast<pid_t>(syscall(SYS_gettid));
    return key.get_existing();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waiter_tid == 0 || !thread_sleeps(waiter_tid)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second read never waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release.set_value();

  const std::string locked =
      "crypto error: the Secret Service is locked: unlock the keyring and try again";
  for (auto* f : {&first, &second}) {
    auto r = f->get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), locked);
  }
  EXPECT_EQ(ks->unlocks(), 1);
  EXPECT_EQ(ks->finds(), 1);

  ks->set_prompt(MemoryKeyStore::Prompt::Accept);
  auto third = key.get_existing();
  ASSERT_TRUE(third.ok() && third->has_value());
  EXPECT_EQ(ks->unlocks(), 2);
  EXPECT_EQ(ks->saves(), 0);
}

}  // namespace
}  // namespace bml::testing
