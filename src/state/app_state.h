// AppState: the one piece of native state shared by every command. Created once by the setup
// hook and kept for the whole run. No lock of `runs` is ever held together with `db`.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/key_store.h"
#include "state/run_registry.h"
#include "store/database.h"
#include "store/master_key.h"
#include "util/locked.h"

namespace bml {

struct AppState {
  // `key_store` holds the secrets master key (the Secret Service in the app, a fake in tests).
  AppState(store::Database database, std::filesystem::path data_dir_path,
           std::filesystem::path db_file, std::shared_ptr<platform::KeyStore> key_store)
      : db(std::move(database)),
        data_dir(std::move(data_dir_path)),
        db_path(std::move(db_file)),
        master_key(std::make_shared<store::MasterKey>(std::move(key_store))) {}

  Locked<store::Database> db;
  const std::filesystem::path data_dir;
  const std::filesystem::path db_path;
  // The audio run, the screen watcher, the local speech-to-text child and the stream cancel
  // flags, each slot behind a lock of its own.
  RunRegistry runs;
  // The master key of secret settings, cached after its first fetch; thread-safe on its own,
  // never taken while `db` is held. Shared with a real-time run's key read, which may still be
  // waiting on an unlock prompt when the run has ended.
  std::shared_ptr<store::MasterKey> master_key;
};

}  // namespace bml
