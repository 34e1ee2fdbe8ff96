// AppState: the one piece of native state shared by every command. Created once by the setup
// hook and kept for the whole run. Lock order where two are held: `audio` before `db`.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/child_process.h"
#include "platform/key_store.h"
#include "store/database.h"
#include "store/master_key.h"
#include "util/locked.h"

namespace bml {

// A running audio run: owns its thread; stop_and_join() sends the stop message and waits.
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  virtual void stop_and_join() = 0;
};

// A running screen watcher: owns its thread; stop_and_join() sets the stop flag and waits.
class ScreenWatcher {
 public:
  virtual ~ScreenWatcher() = default;
  virtual void stop_and_join() = 0;
};

struct AppState {
  // `key_store` holds the secrets master key (the Secret Service in the app, a fake in tests).
  AppState(store::Database database, std::filesystem::path data_dir_path,
           std::filesystem::path db_file, std::shared_ptr<platform::KeyStore> key_store)
      : db(std::move(database)),
        data_dir(std::move(data_dir_path)),
        db_path(std::move(db_file)),
        master_key(std::move(key_store)) {}

  Locked<store::Database> db;
  const std::filesystem::path data_dir;
  const std::filesystem::path db_path;
  Locked<std::unique_ptr<AudioSession>> audio;
  Locked<std::unique_ptr<ScreenWatcher>> screen_watch;
  Locked<std::unique_ptr<platform::ChildProcess>> local_stt;
  // The master key of secret settings, cached after its first fetch; thread-safe on its own,
  // never taken while `db` is held.
  store::MasterKey master_key;
};

}  // namespace bml
