// A writer killed with SIGKILL in the middle of a stream of entity_put calls leaves a database
// that passes the integrity check and holds every write the writer saw acknowledged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/pipe.h"
#include "store/entities.h"
#include "store_fixture.h"

namespace bml::testing {
namespace {

constexpr int kPlanned = 20000;
constexpr int kKillAfter = 1500;

// The child: its own connection and dispatcher, one put after another, each acknowledged id
// written to the pipe only after the command returned.
[[noreturn]] void run_writer(const std::filesystem::path& dir, int ack_fd) {
  const auto db_path = dir / "brindlemark.db";
  auto db = store::open_app_database(db_path);
  if (!db.ok()) _exit(2);
  AppState state(std::move(db).value(), dir, db_path, std::make_shared<MemoryKeyStore>());
  RecordingAppHandle app;
  Dispatcher dispatcher(
      app, [&] { return &state; }, 1);
  Json embedding = Json::array();
  for (int i = 0; i < 64; ++i) embedding.push_back(i * 0.25);
  for (int i = 0; i < kPlanned; ++i) {
    const std::string id = "w" + std::to_string(i);
    Reply r = call_command(dispatcher, "entity_put",
                           {{"entity",
                             {{"id", id},
                              {"kind", "evidence"},
                              {"data", {{"n", i}, {"text", std::string(300, 'x')}}},
                              {"searchText", "durable write number " + std::to_string(i)},
                              {"embedding", embedding}}}});
    if (r.kind != Reply::Kind::Ok) _exit(3);
    const std::string line = id + "\n";
    if (write(ack_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }
  _exit(0);
}

TEST(Durability, KilledWriterLeavesAnIntactDatabaseWithEveryAcknowledgedWrite) {
  TempDir dir;
  auto acks = platform::make_pipe();
  ASSERT_TRUE(acks.ok()) << acks.error().message();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    acks->read.reset();
    run_writer(dir.path(), acks->write.get());
  }
  acks->write.reset();

  std::set<std::string> acked;
  std::string pending;
  FILE* in = fdopen(acks->read.release(), "r");
  ASSERT_NE(in, nullptr);
  bool killed = false;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c != '\n') {
      pending += static_cast<char>(c);
      continue;
    }
    acked.insert(pending);
    pending.clear();
    if (!killed && acked.size() == kKillAfter) {
      ASSERT_EQ(kill(pid, SIGKILL), 0);
      killed = true;  // keep reading: acknowledgements already in the pipe still count
    }
  }
  std::fclose(in);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "writer ended early: " << status;
  ASSERT_GE(acked.size(), static_cast<std::size_t>(kKillAfter));
  ASSERT_LT(acked.size(), static_cast<std::size_t>(kPlanned));

  auto db = store::open_app_database(dir.path() / "brindlemark.db");
  ASSERT_TRUE(db.ok()) << db.error().message();
  {
    auto stmt = store::Statement::prepare(*db, "PRAGMA integrity_check");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->column_text(0), "ok");
  }
  Locked<store::Database> locked(std::move(db).value());
  auto all = store::list_entities(locked, "evidence", std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().message();
  std::set<std::string> present;
  for (const auto& e : *all) present.insert(e["id"].get<std::string>());
  for (const auto& id : acked)
    ASSERT_TRUE(present.count(id)) << id << " was acknowledged but is gone";
  // The full-text mirror came through too: one row per stored record.
  auto g = locked.lock();
  auto stmt = store::Statement::prepare(
      *g,
      "SELECT (SELECT COUNT(*) FROM entities_fts) = (SELECT COUNT(*) FROM entities), "
      "(SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH '\"durable\"')");
  ASSERT_TRUE(stmt.ok() && *stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 1);
  EXPECT_EQ(stmt->column_int64(1), static_cast<std::int64_t>(present.size()));
}

}  // namespace
}  // namespace bml::testing
