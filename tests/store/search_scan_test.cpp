// Searches over kinds large enough to be scanned on several connections and threads: the
// rankings equal a plain one-pass reference exactly (ties, NaN, holes and far-apart rowids,
// other kinds and parents mixed in), writes from other threads are seen by the next search, a
// search right after a put, update, delete or checkpoint ranks exactly the committed rows,
// and the read connections neither hold back a wipe's checkpoint nor outlive the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "store/entities.h"
#include "store/fts_query.h"
#include "store/search.h"
#include "store/vector_scan.h"
#include "store_fixture.h"

namespace bml::testing {
namespace {

struct RefHit {
  std::int64_t rowid;
  std::string id;
  float score;
};

// Highest score first, NaN last, equal scores in rowid order: a stable sort of one scan.
void rank(std::vector<RefHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const RefHit& a, const RefHit& b) {
    if (std::isnan(a.score) != std::isnan(b.score)) return std::isnan(b.score);
    return !std::isnan(a.score) && a.score > b.score;
  });
}

// The score as the wire writes it, so NaN compares equal to NaN (both null).
std::string wire_score(float s) {
  return store::serialize_search_hits({{"x", "x", nullptr, s}})[0]["score"].dump();
}

class SearchScanTest : public StoreFixture {
 protected:
  // Inserts straight into the table (the full-text triggers still run), many rows at once.
  void insert(std::int64_t rowid, const std::string& id, const std::string& kind,
              const std::optional<std::vector<float>>& vec, const std::string& parent = "",
              const std::string& text = "") {
    auto db = state->db.lock();
    auto stmt = store::Statement::prepare(
        *db,
        "INSERT INTO entities (rowid, id, kind, data, parent_id, search_text, embedding, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'now', 'now')");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind_int64(1, rowid).ok());
    ASSERT_TRUE(stmt->bind_text(2, id).ok());
    ASSERT_TRUE(stmt->bind_text(3, kind).ok());
    ASSERT_TRUE(stmt->bind_text(4, Json{{"id", id}}.dump()).ok());
    ASSERT_TRUE(stmt->bind_opt_text(5, parent.empty() ? std::nullopt : std::optional(parent)).ok());
    ASSERT_TRUE(stmt->bind_opt_text(6, text.empty() ? std::nullopt : std::optional(text)).ok());
    if (vec) {
      ASSERT_TRUE(stmt->bind_blob(7, store::f32_vec_to_blob(*vec)).ok());
    } else {
      ASSERT_TRUE(stmt->bind_null(7).ok());
    }
    ASSERT_TRUE(stmt->run().ok());
  }

  // Every embedded row of the kind (and parent), scored one by one, in rowid order.
  std::vector<RefHit> reference_scan(const std::vector<float>& q, const std::string& kind,
                                     const std::optional<std::string>& parent = std::nullopt) {
    auto db = state->db.lock();
    auto stmt = store::Statement::prepare(
        *db,
        "SELECT rowid, id, embedding FROM entities WHERE kind = ?1 AND embedding IS NOT NULL "
        "AND (?2 IS NULL OR parent_id = ?2) ORDER BY rowid");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, kind).ok());
    EXPECT_TRUE(stmt->bind_opt_text(2, parent).ok());
    std::vector<RefHit> out;
    while (*stmt->step()) {
      out.push_back({stmt->column_int64(0), std::string(*stmt->column_text(1)),
                     store::cosine_similarity(q, store::blob_to_f32(*stmt->column_blob(2)))});
    }
    return out;
  }

  // The keyword list by the plain join, best BM25 first.
  std::vector<std::string> reference_keywords(const std::string& text, const std::string& kind,
                                              const std::optional<std::string>& parent,
                                              std::uint64_t depth) {
    auto db = state->db.lock();
    auto stmt = store::Statement::prepare(
        *db,
        "SELECT e.id FROM entities_fts f JOIN entities e ON e.id = f.id WHERE entities_fts "
        "MATCH ?1 AND e.kind = ?2 AND (?3 IS NULL OR e.parent_id = ?3) "
        "ORDER BY bm25(entities_fts) LIMIT ?4");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, store::fts_match_expression(text)).ok());
    EXPECT_TRUE(stmt->bind_text(2, kind).ok());
    EXPECT_TRUE(stmt->bind_opt_text(3, parent).ok());
    EXPECT_TRUE(stmt->bind_int64(4, static_cast<std::int64_t>(depth)).ok());
    std::vector<std::string> out;
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row.ok()) << row.error().message();
      if (!row.ok() || !*row) break;
      out.emplace_back(*stmt->column_text(0));
    }
    return out;
  }

  // Reciprocal-rank fusion of the reference lists; equal totals keep the order in which the
  // entries were first met (vector list first).
  std::vector<std::pair<std::string, std::string>> reference_hybrid(
      const std::vector<float>& q, const std::string& text, std::uint64_t k_arg,
      const std::optional<std::string>& parent, const std::string& kind = "ev") {
    const std::uint64_t k = std::max<std::uint64_t>(k_arg, 1),
                        depth = std::max<std::uint64_t>(4 * k, 20);
    std::vector<RefHit> vec = q.empty() ? std::vector<RefHit>{} : reference_scan(q, kind, parent);
    std::map<std::string, float> cosine;
    for (const auto& h : vec) cosine[h.id] = h.score;
    rank(vec);
    std::vector<std::pair<std::string, float>> fused;
    auto add = [&](const std::string& id, std::size_t r) {
      auto it = std::find_if(fused.begin(), fused.end(), [&](auto& f) { return f.first == id; });
      if (it == fused.end()) it = fused.insert(fused.end(), {id, 0.0f});
      it->second += 1.0f / static_cast<float>(r + 61);
    };
    for (std::size_t r = 0; r < vec.size() && r < depth; ++r) add(vec[r].id, r);
    if (!store::fts_match_expression(text).empty()) {
      const auto kw = reference_keywords(text, kind, parent, depth);
      for (std::size_t r = 0; r < kw.size(); ++r) add(kw[r], r);
    }
    std::stable_sort(fused.begin(), fused.end(),
                     [](auto& a, auto& b) { return a.second > b.second; });
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < fused.size() && i < k; ++i) {
      auto c = cosine.find(fused[i].first);
      out.emplace_back(fused[i].first, wire_score(c != cosine.end() ? c->second : 0.0f));
    }
    return out;
  }

  static std::vector<std::pair<std::string, std::string>> id_scores(const Json& hits) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : hits) out.emplace_back(h["id"].get<std::string>(), h["score"].dump());
    return out;
  }

  Json hybrid(const std::vector<float>& q, const std::string& text, std::uint64_t k,
              const std::optional<std::string>& parent, const std::string& kind = "ev") {
    Json args = {{"kind", kind}, {"queryVec", q}, {"queryText", text}, {"k", k}};
    if (parent) args["parentId"] = *parent;
    return ok("entity_search_hybrid", args);
  }
};

TEST_F(SearchScanTest, LargeKindsRankExactlyAsOnePlainScan) {
  // Components from a small set, so many rows tie exactly; some are NaN (an infinite
  // component), empty or shorter than the query. Other kinds and rows without a vector are
  // interleaved and some rows are deleted. The kind "wide" holds few rows spread over the
  // whole rowid range.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(-2, 2);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  sql("BEGIN");
  for (int i = 0; i < 6000; ++i) {
    const std::string kind = i % 5 == 4 ? "other" : "ev";
    const std::string parent = i % 3 == 0 ? "p1" : i % 3 == 1 ? "p2" : "";
    std::vector<float> v(8);
    for (auto& x : v) x = static_cast<float>(pick(rng));
    if (i % 97 == 0) v[3] = kInf;
    if (i % 89 == 0) v.clear();
    if (i % 83 == 0) v.resize(3);
    // Keyword texts on some rows, each with its own length so BM25 values do not tie.
    std::string text;
    if (i % 7 == 0) {
      text = std::string(i % 2 ? "needle" : "needle needle") + " haystack";
      for (int w = 0; w < i / 7 % 400; ++w) text += " filler";
    }
    insert(i + 1, "r" + std::to_string(i), kind, i % 11 == 0 ? std::nullopt : std::optional(v),
           parent, text);
  }
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t r : {kMin, kMin + 1, std::int64_t{-5}, std::int64_t{1'000'000'000'000},
                         std::int64_t{1'000'000'000'001}, kMax - 1, kMax}) {
    insert(r, "wide" + std::to_string(r), "wide",
           std::vector<float>{1, static_cast<float>(r % 3), 0, 0, 0, 0, 0, 1}, "", "needle");
  }
  sql("DELETE FROM entities WHERE rowid % 13 = 0 AND kind <> 'wide'");
  sql("COMMIT");

  const std::vector<std::vector<float>> queries = {
      {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {-1, 2, 0, 1, 0, -2, 1, 0}, {0, 0, 1}};
  for (const std::string kind : {"ev", "wide"}) {
    for (const auto& q : queries) {
      auto ref = reference_scan(q, kind);
      rank(ref);
      Json all = ok("entity_search", {{"kind", kind}, {"queryVec", q}, {"topK", 100000}});
      ASSERT_EQ(all.size(), ref.size());
      for (std::size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(all[i]["id"], ref[i].id) << kind << " rank " << i;
        ASSERT_EQ(all[i]["score"].dump(), wire_score(ref[i].score)) << kind << " rank " << i;
      }
      EXPECT_EQ(ok("entity_search", {{"kind", kind}, {"queryVec", q}, {"topK", 7}}).size(), 7u);

      for (const std::optional<std::string>& parent :
           {std::optional<std::string>(), std::optional<std::string>("p1"),
            std::optional<std::string>("")}) {
        for (std::uint64_t k : {0u, 5u, 6u, 40u}) {
          for (const char* text : {"", "needle", "haystack zzz"}) {
            EXPECT_EQ(id_scores(hybrid(q, text, k, parent, kind)),
                      reference_hybrid(q, text, k, parent, kind))
                << kind << " k " << k << " text '" << text << "' parent "
                << parent.value_or("(none)");
          }
        }
      }
    }
  }

  // One unreadable payload deep inside the kind fails the whole search, as a single scan does.
  sql("UPDATE entities SET data = x'00' WHERE id = 'r4441'");
  Json failed = failure("entity_search_hybrid",
                        {{"kind", "ev"}, {"queryVec", queries[0]}, {"queryText", ""}, {"k", 5}});
  EXPECT_EQ(failed["code"], "DB");
  EXPECT_NE(failed["message"].get<std::string>().find("invalid column type blob (data)"),
            std::string::npos)
      << failed.dump();
}

TEST_F(SearchScanTest, WritesFromOtherThreadsAreSeenByTheNextSearch) {
  // A fixed base the searchers rank against; the writers' rows point the other way, so they
  // never enter the searchers' lists, while each writer finds its own row at once.
  constexpr int kDim = 16, kBase = 3000;
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  sql("BEGIN");
  for (int i = 0; i < kBase; ++i) {
    std::vector<float> v(kDim);
    for (auto& x : v) x = normal(rng);
    v[0] = 4.0f + std::fabs(v[0]);
    insert(i + 1, "base" + std::to_string(i), "ev", v, "", i % 10 == 0 ? "common word" : "");
  }
  sql("COMMIT");
  std::vector<float> probe(kDim, 0.0f);
  probe[0] = 1.0f;
  probe[1] = 0.5f;
  auto search = [&](const std::vector<float>& q, std::uint64_t k) {
    return store::hybrid_search(state->db, "ev", q, "common", k, std::nullopt);
  };
  auto expected = search(probe, 8);
  ASSERT_TRUE(expected.ok());
  const std::string expected_json = store::serialize_search_hits(*expected).dump();

  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 own(100 + w);
      std::normal_distribution<float> own_normal;
      for (int i = 0; i < 60; ++i) {
        std::vector<float> v(kDim);
        for (auto& x : v) x = own_normal(own);
        v[0] = -1.0f;
        store::EntityInput e;
        e.id = "w" + std::to_string(w) + "-" + std::to_string(i);
        e.kind = "ev";
        e.data = Json::object();
        e.embedding = v;
        if (!store::put_entity(state->db, e).ok()) ++failures;
        auto found = store::vector_search(state->db, "ev", v, 1);
        if (!found.ok() || found->size() != 1 || (*found)[0].id != e.id ||
            (*found)[0].score < 0.9999f) {
          ++failures;
        }
        if (i % 2 == 1) {
          if (!store::delete_entity(state->db, e.id).ok()) ++failures;
          auto after = store::vector_search(state->db, "ev", v, 1);
          if (!after.ok() || after->empty() || (*after)[0].id == e.id) ++failures;
        }
      }
    });
  }
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&] {
      do {
        auto got = search(probe, 8);
        if (!got.ok() || store::serialize_search_hits(*got).dump() != expected_json) ++failures;
      } while (writing.load());
    });
  }
  threads[0].join();
  threads[1].join();
  writing = false;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ok("entity_count", {{"kind", "ev"}}), kBase + 60);
}

TEST_F(SearchScanTest, ASearchRightAfterAWriteRanksTheCommittedRowsOnEveryConnection) {
  // Large enough for the parallel scan; checkpointed, so every row is read from the file through
  // the read connections' mappings, which outlive the writes below.
  constexpr int kDim = 8, kRows = 4000;
  std::mt19937 rng(17);
  std::normal_distribution<float> normal;
  auto random_vec = [&] {
    std::vector<float> v(kDim);
    for (auto& x : v) x = normal(rng);
    return v;
  };
  const std::vector<float> q = random_vec();
  std::vector<float> opposite(q);
  for (auto& x : opposite) x = -x;
  sql("BEGIN");
  for (int i = 0; i < kRows; ++i) {
    insert(i + 1, "r" + std::to_string(i), "ev", random_vec(), "", i % 9 == 0 ? "tide" : "");
  }
  sql("COMMIT");
  sql("PRAGMA wal_checkpoint(TRUNCATE)");

  auto put = [&](const std::string& id, const std::vector<float>& v) {
    ok("entity_put", {{"entity",
                       {{"id", id},
                        {"kind", "ev"},
                        {"data", Json::object()},
                        {"searchText", "tide"},
                        {"embedding", v}}}});
  };
  // The whole cosine ranking equals a plain scan on the writer's connection, and so does the
  // hybrid one; returns the ranking as (id, score) pairs.
  auto ranking = [&](const std::string& step) {
    auto ref = reference_scan(q, "ev");
    rank(ref);
    Json all = ok("entity_search", {{"kind", "ev"}, {"queryVec", q}, {"topK", 100000}});
    EXPECT_EQ(all.size(), ref.size()) << step;
    for (std::size_t i = 0; i < ref.size() && i < all.size(); ++i) {
      EXPECT_EQ(all[i]["id"], ref[i].id) << step << " rank " << i;
      EXPECT_EQ(all[i]["score"].dump(), wire_score(ref[i].score)) << step << " rank " << i;
    }
    EXPECT_EQ(id_scores(hybrid(q, "tide", 10, std::nullopt)),
              reference_hybrid(q, "tide", 10, std::nullopt))
        << step;
    return id_scores(all);
  };
  auto top = [&](const std::string& step) {
    auto r = ranking(step);
    return r.empty() ? std::string() : r.front().first;
  };
  auto position = [](const auto& ranked, const std::string& id) {
    return std::find_if(ranked.begin(), ranked.end(), [&](auto& h) { return h.first == id; }) -
           ranked.begin();
  };
  auto checkpoint = [&] { sql("PRAGMA wal_checkpoint(TRUNCATE)"); };

  ranking("before any write");  // maps the file on every read connection

  put("new", q);
  EXPECT_EQ(top("put"), "new");
  put("new", opposite);  // an update: same row, new vector
  auto ranked = ranking("update of the new row");
  EXPECT_EQ(ranked.back().first, "new");
  // Rows spread over the rowid range, so each lies in another connection's chunks.
  for (const std::string id : {"r0", "r1500", "r2999", "r3999"}) {
    put(id, q);
    EXPECT_EQ(top("update of " + id), id);
    put(id, opposite);
    ranked = ranking("second update of " + id);
    ASSERT_LT(position(ranked, id), static_cast<std::ptrdiff_t>(ranked.size()));
    EXPECT_EQ(ranked[position(ranked, id)].second, ranked.back().second) << id;
    EXPECT_NE(ranked.front().first, id);
  }
  put("r2000", q);
  checkpoint();  // the new vector now lies in the mapped file itself, not in the log
  EXPECT_EQ(top("update, then checkpoint"), "r2000");
  ASSERT_TRUE(store::delete_entity(state->db, "r2000").ok());
  ranked = ranking("delete");
  EXPECT_EQ(position(ranked, "r2000"), static_cast<std::ptrdiff_t>(ranked.size()));
  checkpoint();
  ranked = ranking("delete, then checkpoint");
  EXPECT_EQ(position(ranked, "r2000"), static_cast<std::ptrdiff_t>(ranked.size()));

  // A commit by another connection, which holds no lock of ours: r1000 takes r3000's vector,
  // so it ranks just before it (equal scores keep rowid order).
  {
    auto other = store::Database::open(dir.path() / "brindlemark.db");
    ASSERT_TRUE(other.ok()) << other.error().message();
    ASSERT_TRUE(other
                    ->exec("UPDATE entities SET embedding = (SELECT embedding FROM entities "
                           "WHERE id = 'r3000') WHERE id = 'r1000'")
                    .ok());
    ASSERT_TRUE(other->exec("DELETE FROM entities WHERE id = 'r1001'").ok());
  }
  ranked = ranking("another connection's update and delete");
  EXPECT_EQ(position(ranked, "r1001"), static_cast<std::ptrdiff_t>(ranked.size()));
  EXPECT_EQ(position(ranked, "r3000") - position(ranked, "r1000"), 1);

  // The file grows past the mapped length, then shrinks (a wipe rewrites it compactly).
  sql("BEGIN");
  for (int i = 0; i < 3000; ++i) {
    insert(kRows + 10 + i, "g" + std::to_string(i), "ev", random_vec(), "", "");
  }
  sql("COMMIT");
  checkpoint();
  put("g2999", q);
  EXPECT_EQ(top("growth"), "g2999");
  ok("data_wipe_all", {{"confirm", "DELETE"}});
  EXPECT_TRUE(ok("entity_search", {{"kind", "ev"}, {"queryVec", q}, {"topK", 5}}).empty());
  sql("BEGIN");
  for (int i = 0; i < kRows; ++i) insert(i + 1, "w" + std::to_string(i), "ev", random_vec());
  sql("COMMIT");
  put("w3000", q);
  EXPECT_EQ(top("after the wipe"), "w3000");
}

TEST_F(SearchScanTest, ReadConnectionsHoldNoSnapshotAcrossWipesAndCloseWithTheDatabase) {
  sql("BEGIN");
  for (int i = 0; i < 3000; ++i) {
    insert(i + 1, "r" + std::to_string(i), "ev",
           std::vector<float>{1.0f, static_cast<float>(i) / 3000.0f}, "", "kafka");
  }
  sql("COMMIT");
  const std::vector<float> q = {1, 0};
  ASSERT_EQ(hybrid(q, "kafka", 3, std::nullopt).size(), 3u);

  // The wipe ends with a checkpoint that empties the log; a reader still holding a snapshot
  // would keep it from doing so.
  ok("data_wipe_all", {{"confirm", "DELETE"}});
  const auto wal = dir.path() / "brindlemark.db-wal";
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_TRUE(hybrid(q, "kafka", 3, std::nullopt).empty());
  EXPECT_TRUE(ok("entity_search", {{"kind", "ev"}, {"queryVec", q}, {"topK", 3}}).empty());

  // The recreated tables are read by the same connections.
  sql("BEGIN");
  for (int i = 0; i < 3000; ++i) {
    insert(i + 1, "n" + std::to_string(i), "ev", std::vector<float>{0.0f, 1.0f}, "", "");
  }
  sql("COMMIT");
  ok("entity_put", {{"entity",
                     {{"id", "fresh"},
                      {"kind", "ev"},
                      {"data", Json::object()},
                      {"searchText", "kafka"},
                      {"embedding", {1, 0}}}}});
  Json hits = hybrid(q, "kafka", 1, std::nullopt);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], "fresh");

  // Closing the database closes its readers first, so the writer is last and removes the log.
  dispatcher.reset();
  state.reset();
  EXPECT_FALSE(std::filesystem::exists(wal));
}

}  // namespace
}  // namespace bml::testing
