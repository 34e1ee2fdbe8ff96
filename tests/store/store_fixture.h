// A real database file in a fresh temporary data directory, an AppState over it with an
// in-memory key store, and the real dispatcher to call commands through.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "fakes/memory_key_store.h"
#include "fakes/recording_app_handle.h"
#include "state/app_state.h"
#include "store/migrations.h"

namespace bml::testing {

// A directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bml-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Calls a command through the dispatcher and waits for its reply.
inline Reply call_command(Dispatcher& d, const std::string& name, Json args) {
  std::optional<Reply> reply;
  std::mutex mu;
  std::condition_variable cv;
  CommandRequest req{name, std::move(args), "main", Resolver([&](Reply r) {
                       std::lock_guard lock(mu);
                       reply = std::move(r);
                       cv.notify_all();
                     })};
  if (!d.invoke_handler(req)) {
    req.resolver.settle(Reply::refused("unknown command"));
    return *reply;
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return reply.has_value(); });
  return *reply;
}

// Commands started together through a dispatcher, their replies gathered as they come; an
// answer that arrives after this object is gone is dropped safely.
class PendingCalls {
 public:
  explicit PendingCalls(Dispatcher& d) : d_(d), shared_(std::make_shared<Shared>()) {}

  void start(const std::string& name, Json args) {
    ++started_;
    CommandRequest req{name, std::move(args), "main", Resolver([s = shared_](Reply r) {
                         std::lock_guard lock(s->mu);
                         s->replies.push_back(std::move(r));
                         s->cv.notify_all();
                       })};
    ASSERT_TRUE(d_.invoke_handler(req)) << name;
  }

  // Every reply, in the order they came, once all the calls started are answered; nullopt
  // when they are not within `guard`.
  std::optional<std::vector<Reply>> wait_all(
      std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::unique_lock lock(shared_->mu);
    if (!shared_->cv.wait_for(lock, guard, [&] { return shared_->replies.size() == started_; })) {
      return std::nullopt;
    }
    return shared_->replies;
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Reply> replies;  // guarded by mu
  };
  Dispatcher& d_;
  std::shared_ptr<Shared> shared_;
  std::size_t started_ = 0;
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { open_state(); }

  void open_state(std::shared_ptr<platform::KeyStore> store = nullptr) {
    dispatcher.reset();
    state.reset();
    if (!store) store = key_store;
    const auto db_path = dir.path() / "brindlemark.db";
    std::filesystem::create_directories(dir.path() / "files");
    auto db = store::open_app_database(db_path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    state = std::make_unique<AppState>(std::move(db).value(), dir.path(), db_path, store);
    dispatcher = std::make_unique<Dispatcher>(
        app, [this] { return state.get(); }, 2);
  }

  // The result of a command that must succeed.
  Json ok(const std::string& name, Json args = Json::object()) {
    Reply r = call_command(*dispatcher, name, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Ok) << name << ": " << r.value.dump() << r.text;
    return r.value;
  }

  // The {code, message} of a command that must fail with an AppError.
  Json failure(const std::string& name, Json args) {
    Reply r = call_command(*dispatcher, name, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Failed) << name << ": " << r.value.dump() << r.text;
    return r.value;
  }

  // Raw SQL on the state's connection (setup of rows the commands would never write).
  void sql(const std::string& text) {
    auto db = state->db.lock();
    auto st = db->exec(text);
    ASSERT_TRUE(st.ok()) << st.error().message();
  }

  std::int64_t scalar(const std::string& text) {
    auto db = state->db.lock();
    auto stmt = store::Statement::prepare(*db, text);
    EXPECT_TRUE(stmt.ok());
    if (!stmt.ok()) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << text;
    return stmt->column_int64(0);
  }

  TempDir dir;
  std::shared_ptr<MemoryKeyStore> key_store = std::make_shared<MemoryKeyStore>();
  RecordingAppHandle app;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace bml::testing
