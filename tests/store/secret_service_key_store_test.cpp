// The master key in a real Secret Service (gnome-keyring inside dbus-run-session, see
// run_secret_service_test.sh). Without a session bus the test skips, unless
// BML_REQUIRE_SECRET_SERVICE=1 makes a missing service a failure.
#include "platform/linux/secret_service_key_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "store/master_key.h"
#include "store/secrets.h"
#if BML_HAVE_STAND_IN_PROMPTER
#include <libsecret/secret.h>

#include "peers/stand_in_prompter.h"
#include "store/store_fixture.h"
#endif

namespace bml::platform {
namespace {

bool required() {
  const char* v = std::getenv("BML_REQUIRE_SECRET_SERVICE");
  return v != nullptr && std::string(v) == "1";
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if ((bus == nullptr || *bus == '\0') && !required()) {
      GTEST_SKIP() << "no session bus (run tests/store/run_secret_service_test.sh)";
    }
    // A service name of the test's own, so a developer's real item is never touched.
    service_ = "app.brindlemark.lab.test." + std::to_string(getpid());
    store_ = std::make_shared<SecretServiceKeyStore>(service_);
    auto probe = store_->find();
    if (!probe.ok()) {
      if (required()) FAIL() << probe.error().message();
      GTEST_SKIP() << "Secret Service not answering: " << probe.error().message();
    }
  }
  void TearDown() override {
    if (store_) (void)store_->test_remove_item();
  }

  std::string service_;
  std::shared_ptr<SecretServiceKeyStore> store_;
};

TEST_F(SecretServiceTest, StoresLooksUpAndReplacesTheItem) {
  auto none = store_->load();
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());
  auto absent = store_->find();
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, KeyItemState::Absent);

  const std::string key(32, '\x01');
  auto saved = store_->save(key);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  auto back = store_->load();
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, key);
  auto present = store_->find();
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(*present, KeyItemState::Unlocked);

  std::string other(32, '\0');
  other[5] = '\xff';  // binary bytes, NULs included, survive the round trip
  ASSERT_TRUE(store_->save(other).ok());
  back = store_->load();
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, other);
}

TEST_F(SecretServiceTest, MasterKeyIsCreatedOnceAndDecryptsAcrossProcesses) {
  std::string stored;
  {
    store::MasterKey key(store_);
    auto enc = store::encrypt_secret(key, "sk-live-123", {});
    ASSERT_TRUE(enc.ok()) << enc.error().message();
    stored = *enc;
  }
  auto item = store_->load();
  ASSERT_TRUE(item.ok() && item->has_value());
  EXPECT_EQ((*item)->size(), 32u);

  store::MasterKey next_run(std::make_shared<SecretServiceKeyStore>(service_));
  auto plain = store::decrypt_secret(next_run, stored);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, "sk-live-123");

  ASSERT_TRUE(store_->save(std::string(16, 's')).ok());
  store::MasterKey short_item(std::make_shared<SecretServiceKeyStore>(service_));
  auto r = store::decrypt_secret(short_item, stored);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "crypto error: Secret Service item " + service_ +
                                     "/secrets-master-key holds 16 bytes, expected 32");
}

#if BML_HAVE_STAND_IN_PROMPTER
// Locks the default collection the way the desktop (or `Lock` over the bus) does.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(nullptr, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(locked, 1);
}

// The collection is locked and the next run of the application starts with an empty cache:
// dismissing its unlock prompts keeps the old key (nothing is saved over it), and answering
// the next prompt reads that key back.
TEST_F(SecretServiceTest, ADismissedUnlockPromptKeepsTheKeyAndTheNextPromptUnlocks) {
  const char* password = std::getenv("BML_TEST_KEYRING_PASSWORD");
  if (password == nullptr) GTEST_SKIP() << "run tests/store/run_secret_service_test.sh";
  testing::StandInPrompter prompter(password);
  ASSERT_EQ(prompter.start(), "");

  std::string stored;
  {
    store::MasterKey key(store_);
    auto enc = store::encrypt_secret(key, "sk-live-123", {});
    ASSERT_TRUE(enc.ok()) << enc.error().message();
    stored = *enc;
  }
  auto original = store_->load();
  ASSERT_TRUE(original.ok() && original->has_value());

  lock_default_collection();
  auto state = store_->find();
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(*state, KeyItemState::Locked);
  auto locked_read = store_->load();  // never prompts
  ASSERT_FALSE(locked_read.ok());
  EXPECT_EQ(prompter.prompts(), 0);

  const std::string kLocked =
      "crypto error: the Secret Service is locked: unlock the keyring and try again";
  prompter.script({testing::StandInPrompter::Answer::Dismiss,
                   testing::StandInPrompter::Answer::Dismiss,
                   testing::StandInPrompter::Answer::Password});
  store::MasterKey next_run(std::make_shared<SecretServiceKeyStore>(service_));
  auto write = store::encrypt_secret(next_run, "sk-other", {});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message(), kLocked);
  auto read = store::decrypt_secret(next_run, stored);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), kLocked);
  EXPECT_EQ(prompter.prompts(), 2);

  auto plain = store::decrypt_secret(next_run, stored);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, "sk-live-123");
  EXPECT_EQ(prompter.prompts(), 3);
  auto after = store_->load();
  ASSERT_TRUE(after.ok() && after->has_value()) << (after.ok() ? "gone" : after.error().message());
  EXPECT_EQ(**after, **original);
}

// The application over a real database file, its unlock prompt left up by a user who has not
// decided: the waiting secret calls are answered as locked once the bound has passed, the
// prompt stays up, and answering it then unlocks the keyring for the next call.
TEST_F(SecretServiceTest, AnUnansweredUnlockPromptAnswersTheCallsAsLockedAndStaysUp) {
  const char* password = std::getenv("BML_TEST_KEYRING_PASSWORD");
  if (password == nullptr) GTEST_SKIP() << "run tests/store/run_secret_service_test.sh";
  testing::StandInPrompter prompter(password);
  ASSERT_EQ(prompter.start(), "");
  testing::TempDir dir;
  testing::RecordingAppHandle app;
  const auto db_path = dir.path() / "brindlemark.db";
  std::unique_ptr<AppState> state;
  std::unique_ptr<Dispatcher> dispatcher;
  // Answered however the test ends, before the dispatcher's workers are joined, so no call or
  // prompt outlives it.
  struct AnswerAtExit {
    testing::StandInPrompter& prompter;
    ~AnswerAtExit() { prompter.answer(testing::StandInPrompter::Answer::Password); }
  } answer_at_exit{prompter};
  // A run of the application over the same file: a new state (empty key cache) and dispatcher.
  const auto launch = [&](std::shared_ptr<store::MasterKey> key) {
    dispatcher.reset();
    state.reset();
    auto db = store::open_app_database(db_path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    state = std::make_unique<AppState>(std::move(db).value(), dir.path(), db_path, store_);
    if (key) state->master_key = std::move(key);
    dispatcher = std::make_unique<Dispatcher>(
        app, [&] { return state.get(); }, 2);
  };
  launch(nullptr);
  Reply set = testing::call_command(*dispatcher, "secret_set",
                                    {{"key", "ai.apiKey"}, {"plaintext", "sk-live-123"}});
  ASSERT_EQ(set.kind, Reply::Kind::Ok) << set.value.dump();

  lock_default_collection();
  prompter.script({}, /*hold=*/true);
  launch(std::make_shared<store::MasterKey>(store_, std::chrono::milliseconds(500)));
  testing::PendingCalls calls(*dispatcher);
  calls.start("secret_set", {{"key", "account.token"}, {"plaintext", "tok"}});
  for (int i = 0; i < 3; ++i) calls.start("secret_get", {{"key", "ai.apiKey"}});
  auto replies = calls.wait_all();
  ASSERT_TRUE(replies.has_value()) << "calls still waiting on the prompt";
  const std::string kLocked =
      "crypto error: the Secret Service is locked: unlock the keyring and try again";
  for (const Reply& r : *replies) {
    ASSERT_EQ(r.kind, Reply::Kind::Failed) << r.value.dump();
    EXPECT_EQ(r.value["message"], kLocked);
  }
  EXPECT_EQ(prompter.prompts(), 1);

  prompter.answer(testing::StandInPrompter::Answer::Password);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    auto found = store_->find();
    ASSERT_TRUE(found.ok()) << found.error().message();
    if (*found == KeyItemState::Unlocked) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the answered prompt never unlocked";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Reply has = testing::call_command(*dispatcher, "secret_has", {{"key", "account.token"}});
  EXPECT_EQ(has.value, false);  // the write answered as failed stays unwritten
  Reply read = testing::call_command(*dispatcher, "secret_get", {{"key", "ai.apiKey"}});
  ASSERT_EQ(read.kind, Reply::Kind::Ok) << read.value.dump();
  EXPECT_EQ(read.value, "sk-live-123");
  EXPECT_EQ(prompter.prompts(), 1);
}
#endif

}  // namespace
}  // namespace bml::platform

namespace bml::platform {
namespace {

// With no session bus the store answers at once instead of starting a bus and a keyring that
// would wait for an unlock prompt.
TEST(SecretServiceWithoutBus, FailsAtOnceAsUnavailable) {
  const char* saved_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string address = saved_address != nullptr ? saved_address : "";
  const std::string runtime = saved_runtime != nullptr ? saved_runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", "/nonexistent-bml-runtime", 1);
  auto store = make_secret_service_key_store("app.brindlemark.lab.test");
  auto loaded = store->load();
  auto saved = store->save(std::string(32, 'k'));
  if (saved_address != nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  if (saved_runtime != nullptr) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(),
            "crypto error: Secret Service is unavailable (no session bus). Unlock your login "
            "keyring and retry.");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), "CRYPTO");
}

}  // namespace
}  // namespace bml::platform
