#include "store/master_key.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace bml::store {

Status secure_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before any bytes: just ask again
      return AppError::crypto(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

MasterKey::MasterKey(std::shared_ptr<platform::KeyStore> store) : store_(std::move(store)) {}

MasterKey::~MasterKey() {
  if (cell_) OPENSSL_cleanse(cell_->data(), cell_->size());
}

Result<MasterKeyBytes> MasterKey::get() {
  std::lock_guard lock(mu_);
  if (cell_) return *cell_;
  if (!store_) return platform::key_store_unavailable("Secret Service", "no key store");

  auto loaded = store_->load();
  if (!loaded.ok()) return loaded.error();
  MasterKeyBytes key{};
  if (loaded->has_value()) {
    std::string& bytes = **loaded;
    if (bytes.size() != kMasterKeySize) {
      std::string msg(store_->backend_name());
      msg += " item ";
      msg += store_->service();
      msg += "/";
      msg += store_->account();
      msg += " holds " + std::to_string(bytes.size()) + " bytes, expected " +
             std::to_string(kMasterKeySize);
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return AppError::crypto(std::move(msg));
    }
    std::memcpy(key.data(), bytes.data(), key.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
  } else {
    if (auto st = secure_random(key); !st.ok()) return st.error();
    std::string_view view(reinterpret_cast<const char*>(key.data()), key.size());
    if (auto st = store_->save(view); !st.ok()) {
      OPENSSL_cleanse(key.data(), key.size());
      return st.error();
    }
  }
  cell_ = key;
  OPENSSL_cleanse(key.data(), key.size());
  return *cell_;
}

}  // namespace bml::store
