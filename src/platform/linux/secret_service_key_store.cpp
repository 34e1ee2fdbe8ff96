#include "platform/linux/secret_service_key_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace bml::platform {

namespace {

// Items are matched by their attributes alone, so the schema name is only a label.
const SecretSchema* master_key_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::string describe(const GError* e) {
  return e != nullptr && e->message != nullptr ? e->message : "unknown error";
}

// Without a session bus GLib would try to start one (and with it a keyring that can only sit
// waiting for an unlock prompt nobody sees), holding the caller for minutes: say at once that
// no Secret Service answers.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::string service_identifier)
    : service_(std::move(service_identifier)) {}

Result<std::optional<std::string>> SecretServiceKeyStore::load() {
  if (!session_bus_present()) return key_store_unavailable(backend_name(), "no session bus");
  GError* raw_error = nullptr;
  const std::string account(kMasterKeyAccount);
  ValuePtr value(secret_password_lookup_binary_sync(master_key_schema(), nullptr, &raw_error,
                                                    "service", service_.c_str(), "account",
                                                    account.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (error) return key_store_unavailable(backend_name(), describe(error.get()));
  if (!value) return std::optional<std::string>();
  gsize len = 0;
  const gchar* bytes = secret_value_get(value.get(), &len);
  return std::optional<std::string>(std::string(bytes != nullptr ? bytes : "", len));
}

Status SecretServiceKeyStore::save(std::string_view bytes) {
  if (!session_bus_present()) return key_store_unavailable(backend_name(), "no session bus");
  const std::string account(kMasterKeyAccount);
  const std::string label = service_ + " secrets master key";
  ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                  "application/octet-stream"));
  GError* raw_error = nullptr;
  // Storing over an item with the same attributes replaces its secret.
  gboolean ok = secret_password_store_binary_sync(
      master_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
      &raw_error, "service", service_.c_str(), "account", account.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (!ok || error) return key_store_write_failed(backend_name(), describe(error.get()));
  return ok_status();
}

Status SecretServiceKeyStore::test_remove_item() {
  const std::string account(kMasterKeyAccount);
  GError* raw_error = nullptr;
  secret_password_clear_sync(master_key_schema(), nullptr, &raw_error, "service", service_.c_str(),
                             "account", account.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return key_store_unavailable(backend_name(), describe(error.get()));
  return ok_status();
}

std::unique_ptr<KeyStore> make_secret_service_key_store(std::string service_identifier) {
  return std::make_unique<SecretServiceKeyStore>(std::move(service_identifier));
}

}  // namespace bml::platform
