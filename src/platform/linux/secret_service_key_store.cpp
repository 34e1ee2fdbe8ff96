/*
 * Keeps the master key as an item of the Secret Service through libsecret's blocking calls.
 * find(), unlock() and load() start from search(), which looks up the items by service and account
 * and counts the locked and unlocked ones; each method then decides from those counts. save() and
 * test_remove_item() pass the same attributes straight to libsecret's password functions. No
 * search result is kept between calls, so an answer may be out of date by the next one.
 */
#include "platform/linux/secret_service_key_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "platform/gobject_ptr.h"
#include "platform/session_bus.h"

namespace bml::platform {

namespace {

// Items are matched by their attributes alone, so the schema name is only a label.
const SecretSchema* master_key_schema() {
  // Static storage keeps the returned pointer valid after the call. The entry with a null name
  // ends the attribute list.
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

// unique_ptr does not call its deleter for null, so g_error_free gets only real errors.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

using ValuePtr = RefPtr<SecretValue, secret_value_unref>;

// Takes null as well, because search() also gets here when no service came back and no error was
// set.
std::string describe(const GError* e) {
  return e != nullptr && e->message != nullptr ? e->message : "unknown error";
}

using ServicePtr = GObjectPtr<SecretService>;

// Frees the cells and drops one reference per element, so it suits only lists that own their
// items.
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// The items found under the master key's attributes, with their service proxy.
struct Search {
  // Declared before the items so that it is destroyed after them.
  ServicePtr service;
  ItemList items;  // of SecretItem
  int unlocked = 0;
  int locked = 0;
};

// Locked items are found too; nothing is unlocked and no prompt shown. `flags` may add
// SECRET_SEARCH_LOAD_SECRETS, which loads the secrets of unlocked items only.
// Without a session bus GLib would try to start one (and with it a keyring that can only sit
// waiting for an unlock prompt nobody sees), holding the caller for minutes: say at once that
// no Secret Service answers.
Result<Search> search(const std::string& service_id, std::string_view backend, int flags) {
  if (missing_session_bus()) return key_store_unavailable(backend, "no session bus");
  GError* raw_error = nullptr;
  Search out;
  // The open session is what secrets are transferred through, which load() relies on.
  out.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error || !out.service) return key_store_unavailable(backend, describe(error.get()));
  const std::string account(kMasterKeyAccount);
  RefPtr<GHashTable, g_hash_table_unref> attributes(secret_attributes_build(
      master_key_schema(), "service", service_id.c_str(), "account", account.c_str(), nullptr));
  // GLib expects the error slot to be null on entry to each call.
  raw_error = nullptr;
  // Without SECRET_SEARCH_ALL at most one match comes back, and the counts below would miss
  // duplicates.
  out.items.reset(secret_service_search_sync(
      out.service.get(), master_key_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &raw_error));
  error.reset(raw_error);
  // An empty list without an error is a valid answer, meaning that no such item exists.
  if (error) return key_store_unavailable(backend, describe(error.get()));
  for (GList* l = out.items.get(); l != nullptr; l = l->next) {
    (secret_item_get_locked(static_cast<SecretItem*>(l->data)) ? out.locked : out.unlocked) += 1;
  }
  return out;
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::string service_identifier)
    : service_(std::move(service_identifier)) {}

// One unlocked item is enough: with one unlocked and two locked the answer is Unlocked. Absent
// needs both counts at zero.
Result<KeyItemState> SecretServiceKeyStore::find() {
  auto found = search(service_, backend_name(), 0);
  if (!found.ok()) return found.error();
  if (found->unlocked > 0) return KeyItemState::Unlocked;
  if (found->locked > 0) return KeyItemState::Locked;
  return KeyItemState::Absent;
}

Result<bool> SecretServiceKeyStore::unlock() {
  auto found = search(service_, backend_name(), 0);
  if (!found.ok()) return found.error();
  if (found->unlocked > 0) return true;
  // No item exists, so there is nothing to show a prompt for.
  if (found->locked == 0) return false;
  // This list borrows its items: the references stay with `found`, so only the cells are freed
  // afterwards.
  GList* locked = nullptr;
  for (GList* l = found->items.get(); l != nullptr; l = l->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) {
      locked = g_list_prepend(locked, l->data);
    }
  }
  GError* raw_error = nullptr;
  GList* raw_unlocked = nullptr;
  // Shows the store's unlock prompt and waits for it. A dismissed prompt unlocks nothing and
  // reports no error.
  const gint n =
      secret_service_unlock_sync(found->service.get(), locked, nullptr, &raw_unlocked, &raw_error);
  g_list_free(locked);
  // The result list holds references of its own, which must be released though only the count is
  // used.
  ItemList unlocked(raw_unlocked);
  ErrorPtr error(raw_error);
  if (error) return key_store_unavailable(backend_name(), describe(error.get()));
  // With several duplicates, unlocking just one already counts as success.
  return n > 0;
}

Result<std::optional<std::string>> SecretServiceKeyStore::load() {
  auto found = search(service_, backend_name(), SECRET_SEARCH_LOAD_SECRETS);
  if (!found.ok()) return found.error();
  // Returns the first secret it can read and passes over duplicates that are locked or have none
  // loaded.
  for (GList* l = found->items.get(); l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) continue;
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize len = 0;
    const gchar* bytes = secret_value_get(value.get(), &len);
    // The length goes along because the key is binary, and a zero byte would end a plain C string
    // early.
    return std::optional<std::string>(std::string(bytes != nullptr ? bytes : "", len));
  }
  // Items exist but none gave a secret. nullopt is kept for a search that found nothing, so that a
  // key which is merely unreadable is not taken for a missing one.
  if (found->locked > 0 || found->unlocked > 0) return key_store_locked(backend_name());
  return std::optional<std::string>();
}

Status SecretServiceKeyStore::save(std::string_view bytes) {
  if (missing_session_bus()) return key_store_unavailable(backend_name(), "no session bus");
  const std::string account(kMasterKeyAccount);
  const std::string label = service_ + " secrets master key";
  // The length is explicit, so `bytes` need not end in a zero, and the value holds its own copy.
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

// Clearing reports false without an error when nothing matched, so only the error is tested and
// removing an absent item succeeds.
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
