// AppState: the one piece of native state shared by every command. Created once by the setup
// hook and kept for the whole run. Lock order where two are held: `audio` before `db`.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/child_process.h"
#include "store/database.h"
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
  AppState(store::Database database, std::filesystem::path data_dir_path,
           std::filesystem::path db_file)
      : db(std::move(database)),
        data_dir(std::move(data_dir_path)),
        db_path(std::move(db_file)) {}

  Locked<store::Database> db;
  const std::filesystem::path data_dir;
  const std::filesystem::path db_path;
  Locked<std::unique_ptr<AudioSession>> audio;
  Locked<std::unique_ptr<ScreenWatcher>> screen_watch;
  Locked<std::unique_ptr<platform::ChildProcess>> local_stt;
};

}  // namespace bml
