// Throughput of entity_put and latency of entity_search_hybrid through the real dispatcher on
// a real database file, beside a bare SQLite insert loop of the same rows and a brute-force
// FAISS IndexFlatIP search over the same vectors as yardsticks. Usage: bml_store_bench [--quick]
// [--search-only] [--sizes=1000,10000,...]
//   --quick: fewer puts and queries, 1,000 and 10,000 records; --search-only: skip the put
//   throughput run; --sizes: the record counts to search over (default 1,000, 10,000, 30,000).
#include <faiss/IndexFlat.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <time.h>

#include "commands/dispatcher.h"
#include "fakes/memory_key_store.h"
#include "fakes/recording_app_handle.h"
#include "state/app_state.h"
#include "store/database.h"
#include "store/entities.h"
#include "store/migrations.h"
#include "store/vector_scan.h"
#include "util/time.h"

namespace {

using namespace bml;
using Clock = std::chrono::steady_clock;
// Length shared by the generated vectors, the FAISS index and the stride of the flat array in
// bench_search: record r starts at element r * kDim, so record 2 starts at 3072.
constexpr int kDim = 1536;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU milliseconds the calling thread has used: on a loaded machine the wall clock also counts
// the time the thread waited for a core.
double thread_cpu_ms() {
  // Work done on other threads does not show here, so the figure is complete only for code that
  // runs inline on the caller. Only differences between two readings mean anything.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Calls a sync command; the dispatcher runs it inline, so the reply is there on return.
Reply call(Dispatcher& d, const std::string& name, Json args) {
  // The resolver writes to this local by reference, so the reply has to arrive before this
  // function returns. A command that is not handled, or leaves `out` empty, aborts the run.
  std::optional<Reply> out;
  CommandRequest req{name, std::move(args), "main", Resolver([&](Reply r) { out = std::move(r); })};
  if (!d.invoke_handler(req) || !out) std::abort();
  // An error reply ends the process, so a failed command can never be counted as a fast one.
  if (out->kind != Reply::Kind::Ok) {
    std::fprintf(stderr, "%s failed: %s%s\n", name.c_str(), out->value.dump().c_str(),
                 out->text.c_str());
    std::abort();
  }
  return std::move(*out);
}

// The seed is fixed, so repeated runs of the same build get the same data. word(), text() and
// vec() all draw from the one generator, so adding or reordering calls changes everything
// generated afterwards.
struct Corpus {
  std::mt19937 rng{42};
  std::vector<std::string> vocab;
  Corpus() {
    for (int i = 0; i < 3000; ++i) vocab.push_back("w" + std::to_string(i));
  }
  // Zipf-like word choice: a few common words, a long tail.
  const std::string& word() {
    // Raising a uniform draw to the power 2.5 pushes it towards 0: a draw of 0.5 becomes about
    // 0.177 and picks index 530 of 3,000. Scaling by size - 1 keeps the index inside the
    // vocabulary.
    std::uniform_real_distribution<double> u(0, 1);
    double x = std::pow(u(rng), 2.5);
    return vocab[static_cast<std::size_t>(x * static_cast<double>(vocab.size() - 1))];
  }
  std::string text(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += (i ? " " : "") + word();
    return s;
  }
  // The components are independent normal draws and the vector is not scaled to unit length.
  std::vector<float> vec() {
    std::normal_distribution<float> n;
    std::vector<float> v(kDim);
    for (auto& x : v) x = n(rng);
    return v;
  }
};

Json to_json(const std::vector<float>& v) {
  Json a = Json::array();
  for (float x : v) a.push_back(x);
  return a;
}

// mkdtemp replaces the X's in place, so the path is taken from `t` only after the call. The
// directory and all it holds go when the object does.
struct TempDir {
  std::filesystem::path p;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "bml-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) std::abort();
    p = t;
  }
  ~TempDir() { std::filesystem::remove_all(p); }
  const std::filesystem::path& path() const { return p; }
};

// Members are destroyed in reverse order: the dispatcher before the state it reaches, and the
// directory last, after the state that was given the database. The dispatcher's lambda captures
// `this`, so an Env must stay where it was built.
struct Env {
  TempDir dir;
  testing::RecordingAppHandle app;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Dispatcher> dispatcher;
  Env() {
    const auto path = dir.path() / "brindlemark.db";
    auto db = store::open_app_database(path);
    if (!db.ok()) std::abort();
    state = std::make_unique<AppState>(std::move(db).value(), dir.path(), path,
                                       std::make_shared<testing::MemoryKeyStore>());
    dispatcher = std::make_unique<Dispatcher>(
        app, [this] { return state.get(); }, 1);
  }
};

// Ids repeat for the same i, so each benchmark fills its own Env. The kind "evidence" is the one
// every search here filters on.
Json entity(Corpus& c, int i, const std::vector<float>& v) {
  return {{"entity",
           {{"id", "ev-" + std::to_string(i)},
            {"kind", "evidence"},
            {"data", {{"text", c.text(40)}, {"source", "cv"}, {"confidence", 0.8}}},
            {"searchText", c.text(30)},
            {"embedding", to_json(v)}}}};
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: of four samples, the third smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// Picks one of the samples without interpolating: p 0.9 of 50 samples is index 45, the 46th
// smallest. The min keeps p = 1 on the last sample; there must be at least one.
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The floor under entity_put: the same rows, prepared beforehand, inserted into the same
// schema on a connection opened with the same pragmas, one statement (one transaction) per
// row, through the SQLite API alone. The two loops alternate row by row, each on its own file.
struct BareInsert {
  // Declared before `db`, because the directory must exist when the constructor opens the file in
  // it, and must outlive the connection on the way out.
  TempDir dir;
  store::Database db;
  sqlite3_stmt* insert = nullptr;
  BareInsert() : db(open(dir.path() / "bare.db")) {
    // Prepared once and reused for every row, so parsing the SQL is not part of the timed insert.
    // Parameter 7 fills both created_at and updated_at.
    if (sqlite3_prepare_v3(db.handle(),
                           "INSERT INTO entities (id, kind, data, parent_id, search_text, "
                           "embedding, embedding_dim, created_at, updated_at) VALUES "
                           "(?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, ?7)",
                           -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }
  // The body runs before the members are destroyed, so the statement is finalized while its
  // connection is still open.
  ~BareInsert() { sqlite3_finalize(insert); }
  static store::Database open(const std::filesystem::path& path) {
    auto db = store::open_app_database(path);
    if (!db.ok()) std::abort();
    return std::move(db).value();
  }
  // Owns all its bytes, since put() binds pointers into it instead of copies.
  struct Row {
    std::string id, kind, data, search_text, now;
    std::vector<std::byte> blob;
  };
  // Does all conversion ahead of the timed part. Passing `data` through nlohmann::json writes its
  // keys in sorted order: confidence, source, text.
  static Row row_of(const Json& args) {
    const Json& e = args.at("entity");
    return {e.at("id").get<std::string>(),
            e.at("kind").get<std::string>(),
            nlohmann::json(e.at("data")).dump(),
            e.at("searchText").get<std::string>(),
            now_rfc3339(),
            store::f32_vec_to_blob(store::json_to_f32_vec(e.at("embedding")))};
  }
  // SQLITE_STATIC tells SQLite not to copy the buffers, so `r` must stay alive and unchanged until
  // the step is done.
  void put(const Row& r) {
    sqlite3_bind_text(insert, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, r.kind.data(), static_cast<int>(r.kind.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, r.data.data(), static_cast<int>(r.data.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, r.search_text.data(), static_cast<int>(r.search_text.size()),
                      SQLITE_STATIC);
    sqlite3_bind_blob(insert, 5, r.blob.data(), static_cast<int>(r.blob.size()), SQLITE_STATIC);
    // The dimension comes from the byte length: 6,144 bytes at 4 per float are 1,536.
    sqlite3_bind_int64(insert, 6, static_cast<sqlite3_int64>(r.blob.size() / sizeof(float)));
    sqlite3_bind_text(insert, 7, r.now.data(), static_cast<int>(r.now.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      std::fprintf(stderr, "bare insert failed: %s\n", sqlite3_errmsg(db.handle()));
      std::abort();
    }
    // Makes the statement ready for the next row. The old bindings remain, but every put binds all
    // seven parameters again before stepping, so pointers into an earlier row are not read.
    sqlite3_reset(insert);
  }
};

// `count` must be at least 1,000: a window rate is recorded only per full thousand, and the
// smallest and largest are read without a check for an empty list.
void bench_put(int count) {
  Env env;
  BareInsert bare;
  Corpus c;
  double in_command = 0, in_bare = 0, cpu_command = 0, cpu_bare = 0;
  std::vector<double> window_rates;
  double window = 0;
  for (int i = 0; i < count; ++i) {
    Json args = entity(c, i, c.vec());  // payload building is the page's cost, not timed
    // Has to come before either insert, because timed_put moves `args` away.
    const BareInsert::Row row = BareInsert::row_of(args);
    auto timed_put = [&] {
      // The CPU readings enclose the wall-clock ones, so the cost of reading the thread clock
      // stays out of the wall time.
      const double c0 = thread_cpu_ms();
      auto t0 = Clock::now();
      call(*env.dispatcher, "entity_put", std::move(args));
      const double ms = ms_since(t0);
      cpu_command += thread_cpu_ms() - c0;
      in_command += ms;
      window += ms;
    };
    auto timed_bare = [&] {
      const double c0 = thread_cpu_ms();
      auto t0 = Clock::now();
      bare.put(row);
      in_bare += ms_since(t0);
      cpu_bare += thread_cpu_ms() - c0;
    };
    // Alternating which goes first: neither always finds the caches warmed by the other.
    if (i % 2 == 0) {
      timed_put();
      timed_bare();
    } else {
      timed_bare();
      timed_put();
    }
    if ((i + 1) % 1000 == 0) {
      // `window` holds milliseconds spent in entity_put alone: 250 ms for 1,000 puts is 4,000
      // puts/s.
      window_rates.push_back(1000.0 / (window / 1000.0));
      window = 0;
    }
  }
  std::printf(
      "entity_put, %d records of %d floats: %.0f puts/s overall; per 1,000-put window "
      "min %.0f, max %.0f puts/s\n",
      count, kDim, count / (in_command / 1000.0),
      *std::min_element(window_rates.begin(), window_rates.end()),
      *std::max_element(window_rates.begin(), window_rates.end()));
  std::printf("  entity_put %.1f us per put; bare SQLite insert of the same rows %.1f us per put\n",
              in_command * 1000.0 / count, in_bare * 1000.0 / count);
  std::printf("  ratio entity_put / bare SQLite insert: %.2f\n", in_command / in_bare);
  std::printf("  CPU per put: entity_put %.1f us, bare SQLite insert %.1f us; ratio %.2f\n",
              cpu_command * 1000.0 / count, cpu_bare * 1000.0 / count, cpu_command / cpu_bare);
}

// Loads the store through entity_put while keeping the same vectors in one flat array, so the
// in-memory scoring and FAISS work on the data the commands search. `queries` must be at least 1.
void bench_search(int count, int queries) {
  Env env;
  Corpus c;
  std::vector<float> all;
  all.reserve(static_cast<std::size_t>(count) * kDim);
  for (int i = 0; i < count; ++i) {
    auto v = c.vec();
    all.insert(all.end(), v.begin(), v.end());
    call(*env.dispatcher, "entity_put", entity(c, i, v));
  }
  {
    // Moves the pages written by the load from the write-ahead log into the database file and
    // empties the log, so the searches do not start with a long log. The block releases the lock
    // before the next command.
    auto db = env.state->db.lock();
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::vector<std::vector<float>> qs;
  std::vector<std::string> texts;
  for (int i = 0; i < queries; ++i) {
    qs.push_back(c.vec());
    texts.push_back(c.text(6));
  }
  // Warm-up calls get the indices `queries` to `queries` + 4 and timed calls 0 to `queries` - 1,
  // so `fn` must accept five more indices than there are queries. The median is returned for the
  // ratios.
  auto run = [&](const char* label, auto&& fn) {
    for (int i = 0; i < 5; ++i) fn(queries + i);  // warm the caches
    std::vector<double> t;
    for (int i = 0; i < queries; ++i) {
      auto t0 = Clock::now();
      fn(i);
      t.push_back(ms_since(t0));
    }
    std::printf("  %-44s median %7.3f ms  p90 %7.3f ms\n", label, median(t), pct(t, 0.9));
    return median(t);
  };
  std::printf("%d records of %d floats, %d queries:\n", count, kDim, queries);
  // The page's payload arrives parsed; building it is not the command's cost, so each run gets
  // a prepared copy (its destruction inside the dispatcher is still counted).
  std::vector<Json> qjson;
  for (auto& q : qs) qjson.push_back(to_json(q));
  // Makes one payload per call index, since each call moves its own away. With 50 queries, indices
  // 50 to 54 repeat queries 0 to 4.
  auto prepared = [&](auto make) {
    std::vector<Json> v;
    for (int i = 0; i < queries + 5; ++i) v.push_back(make(i % queries));
    return v;
  };
  auto hybrid_args = prepared([&](int i) {
    return Json{{"kind", "evidence"}, {"queryVec", qjson[i]}, {"queryText", texts[i]}, {"k", 8}};
  });
  auto vector_args = prepared([&](int i) {
    return Json{{"kind", "evidence"}, {"queryVec", qjson[i]}, {"topK", 8}};
  });
  auto keyword_args = prepared([&](int i) {
    return Json{
        {"kind", "evidence"}, {"queryVec", Json::array()}, {"queryText", texts[i]}, {"k", 8}};
  });
  const double hybrid = run("entity_search_hybrid (k 8), whole command", [&](int i) {
    call(*env.dispatcher, "entity_search_hybrid", std::move(hybrid_args[i]));
  });
  run("  vector part: entity_search (topK 8)",
      [&](int i) { call(*env.dispatcher, "entity_search", std::move(vector_args[i])); });
  run("  keyword part: hybrid with empty queryVec",
      [&](int i) { call(*env.dispatcher, "entity_search_hybrid", std::move(keyword_args[i])); });
  run("  SQL scan of the embeddings alone", [&](int) {
    auto db = env.state->db.lock();
    auto st = store::Statement::prepare(
        *db, "SELECT rowid, embedding FROM entities WHERE kind = ?1 AND embedding IS NOT NULL");
    (void)st->bind_text(1, "evidence");
    // Adding up the sizes asks for every blob without scoring any; a zero total means the scan
    // found nothing to measure.
    std::size_t bytes = 0;
    while (*st->step()) bytes += st->column_blob(1)->size();
    if (bytes == 0) std::abort();
  });
  run("  scoring in memory (our kernel, no SQL)", [&](int i) {
    // Warm-up indices run past the end of `qs`.
    i %= queries;
    float best = -2;
    for (int r = 0; r < count; ++r) {
      best = std::max(
          best, store::cosine_similarity(
                    qs[i], std::span<const float>(&all[static_cast<std::size_t>(r) * kDim], kDim)));
    }
    // A cosine is never below -1, so `best` stays at -2 only if no row was scored. Testing it also
    // keeps the compiler from dropping the loop.
    if (best < -1.5f) std::abort();
  });
  // A write between searches: every read connection then drops its view of the file and maps
  // it afresh. The put is not timed; it goes to another kind so the ranking stays the same.
  auto after_put_args = prepared([&](int i) {
    return Json{{"kind", "evidence"}, {"queryVec", qjson[i]}, {"queryText", texts[i]}, {"k", 8}};
  });
  Json note = {{"entity", {{"id", "note"}, {"kind", "note"}, {"data", Json::object()}}}};
  std::vector<double> after_put;
  // Does not use run(), because an untimed put must precede every timed search. `note` is passed
  // by value and so survives each round.
  for (int i = 0; i < queries; ++i) {
    call(*env.dispatcher, "entity_put", note);
    auto t0 = Clock::now();
    call(*env.dispatcher, "entity_search_hybrid", std::move(after_put_args[i]));
    after_put.push_back(ms_since(t0));
  }
  std::printf("  %-44s median %7.3f ms  p90 %7.3f ms\n", "entity_search_hybrid right after a put",
              median(after_put), pct(after_put, 0.9));
  std::printf("  ratio hybrid right after a put / steady: %.2f\n", median(after_put) / hybrid);

  faiss::IndexFlatIP index(kDim);
  index.add(count, all.data());
  // The setting outlasts this call and still holds when the next size is measured.
  omp_set_num_threads(1);
  // Room for one query's 8 results; both sizes must match the k passed to search.
  std::vector<float> dist(8);
  std::vector<faiss::Index::idx_t> labels(8);
  // This ranks by inner product over vectors of unequal length, so its hits may differ from a
  // cosine ranking; only the times are compared.
  const double faiss_ms = run("FAISS IndexFlatIP search (k 8, 1 thread)", [&](int i) {
    index.search(1, qs[i % queries].data(), 8, dist.data(), labels.data());
  });
  std::printf("  ratio hybrid command / FAISS: %.2f\n", hybrid / faiss_ms);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, search_only = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--search-only") {
      search_only = true;
    } else if (a.starts_with("--sizes=")) {
      // Starts after the 8 characters of "--sizes=". For "--sizes=1000,10000" the comma is at 12,
      // so the second number is read from 13 to the end. Repeated options add to the list.
      for (std::size_t p = 8; p < a.size();) {
        std::size_t end = a.find(',', p);
        if (end == std::string::npos) end = a.size();
        sizes.push_back(std::atoi(a.substr(p, end - p).c_str()));
        p = end + 1;
      }
    } else {
      std::fprintf(stderr, "usage: bml_store_bench [--quick] [--search-only] [--sizes=N,N,...]\n");
      return 2;
    }
  }
  // An empty "--sizes=" adds nothing and so also gets the defaults.
  if (sizes.empty())
    sizes = quick ? std::vector<int>{1000, 10000} : std::vector<int>{1000, 10000, 30000};
  if (!search_only) bench_put(quick ? 3000 : 20000);
  // Larger stores get fewer queries: 300 up to 1,000 records, 100 up to 10,000, then 50. --quick
  // lowers the first two to 50 and 20 but leaves the last.
  for (int n : sizes)
    bench_search(n, n <= 1000 ? (quick ? 50 : 300) : n <= 10000 ? (quick ? 20 : 100) : 50);
  return 0;
}
