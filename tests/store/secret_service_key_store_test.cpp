// The master key in a real Secret Service (gnome-keyring inside dbus-run-session, see
// run_secret_service_test.sh). Without a session bus the test skips, unless
// BML_REQUIRE_SECRET_SERVICE=1 makes a missing service a failure.
#include "platform/linux/secret_service_key_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/master_key.h"
#include "store/secrets.h"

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
    auto probe = store_->load();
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

  const std::string key(32, '\x01');
  auto saved = store_->save(key);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  auto back = store_->load();
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, key);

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
    auto enc = store::encrypt_secret(key, "sk-live-123");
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
