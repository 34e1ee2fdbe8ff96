#include "store/search.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>

#include "store/fts_query.h"
#include "store/vector_scan.h"

namespace bml::store {

namespace {

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

Json parse_or_null(std::string_view text) {
  Json v = parse_untrusted_json_or_discarded(text);
  return v.is_discarded() ? Json(nullptr) : v;
}

// Reads id, kind and payload of rows chosen by rowid.
class RowFetcher {
 public:
  static Result<RowFetcher> make(Database& db) {
    auto stmt =
        Statement::prepare_cached(db, "SELECT id, kind, data FROM entities WHERE rowid = ?1");
    if (!stmt.ok()) return stmt.error();
    return RowFetcher(std::move(stmt).value());
  }

  Result<SearchHit> fetch(std::int64_t rowid, float score) {
    stmt_.reset();
    if (auto st = stmt_.bind_int64(1, rowid); !st.ok()) return st.error();
    auto row = stmt_.step();
    if (!row.ok()) return row.error();
    if (!*row) return AppError::db("record vanished during search");
    SearchHit hit;
    for (int col = 0; col < 3; ++col) {
      auto v = stmt_.column_text(col);
      if (!v) return stmt_.column_type_error(col, "text");
      if (col == 0) hit.id = *v;
      if (col == 1) hit.kind = *v;
      if (col == 2) hit.data = parse_or_null(*v);
    }
    hit.score = score;
    return hit;
  }

 private:
  explicit RowFetcher(Statement s) : stmt_(std::move(s)) {}
  Statement stmt_;
};

float rrf(std::size_t rank) {
  return 1.0f / static_cast<float>(rank + 61);
}

}  // namespace

Json serialize_search_hits(const std::vector<SearchHit>& hits) {
  Json out = Json::array();
  for (const auto& h : hits) {
    Json j = Json::object();
    j["id"] = h.id;
    j["kind"] = h.kind;
    j["data"] = h.data;
    if (std::isfinite(h.score)) {
      // Shortest decimal for the float, carried as the double that decimal denotes, so the
      // writer prints it back unchanged (0.1f goes out as 0.1).
      char buf[32];
      auto res = std::to_chars(buf, buf + sizeof buf, h.score);
      *res.ptr = '\0';
      j["score"] = std::strtod(buf, nullptr);
    } else {
      j["score"] = nullptr;
    }
    out.push_back(std::move(j));
  }
  return out;
}

Result<std::vector<SearchHit>> vector_search(Locked<Database>& locked, std::string_view kind,
                                             std::span<const float> query_vec,
                                             std::uint64_t top_k) {
  auto db = locked.lock();
  auto scored = scan_cosines(*db, kind, std::nullopt, query_vec, [] {});
  if (!scored.ok()) return scored.error();
  const auto best = top_indexes(*scored, std::max<std::uint64_t>(top_k, 1));
  auto fetcher = RowFetcher::make(*db);
  if (!fetcher.ok()) return fetcher.error();
  std::vector<SearchHit> hits;
  hits.reserve(best.size());
  for (std::uint32_t i : best) {
    auto hit = fetcher->fetch((*scored)[i].rowid, (*scored)[i].score);
    if (!hit.ok()) return hit.error();
    hits.push_back(std::move(hit).value());
  }
  return hits;
}

Result<std::vector<SearchHit>> hybrid_search(Locked<Database>& locked, std::string_view kind,
                                             std::span<const float> query_vec,
                                             std::string_view query_text, std::uint64_t k_arg,
                                             const std::optional<std::string>& parent_id) {
  const std::uint64_t k = std::max<std::uint64_t>(k_arg, 1);
  const std::uint64_t depth = std::max<std::uint64_t>(sat_mul(k, 4), 20);

  struct Fused {
    std::int64_t rowid;
    float total;
    int keyword_row;  // index into the keyword list when the row came from it, else -1
  };
  std::vector<Fused> fused;
  std::unordered_map<std::int64_t, std::size_t> fused_at;  // rowid -> index in `fused`
  auto entry = [&](std::int64_t rowid) -> Fused& {
    auto [it, inserted] = fused_at.try_emplace(rowid, fused.size());
    if (inserted) fused.push_back({rowid, 0.0f, -1});
    return fused[it->second];
  };

  auto db = locked.lock();

  // The keyword query runs on this thread and connection while the vector scan runs beside
  // it; the vector list is fused first either way, so entries are created in the same order.
  std::vector<KeywordRow> keyword;
  const std::string match = fts_match_expression(query_text);
  auto keyword_pass = [&] {
    if (!match.empty()) keyword = keyword_rows(*db, match, kind, parent_id, depth);
  };

  // Vector pass.
  std::vector<ScoredRow> scored;
  if (!query_vec.empty()) {
    auto all = scan_cosines(*db, kind, parent_id, query_vec, keyword_pass);
    if (!all.ok()) return all.error();
    scored = std::move(all).value();
    const auto best = top_indexes(scored, depth);
    for (std::size_t r = 0; r < best.size(); ++r) entry(scored[best[r]].rowid).total += rrf(r);
  } else {
    keyword_pass();
  }

  // Keyword list, fused second.
  for (std::size_t r = 0; r < keyword.size(); ++r) {
    Fused& f = entry(keyword[r].rowid);
    f.total += rrf(r);
    if (f.keyword_row < 0) f.keyword_row = static_cast<int>(r);
  }

  // Best fused totals first; equal totals keep the order the entries were created in.
  std::stable_sort(fused.begin(), fused.end(),
                   [](const Fused& a, const Fused& b) { return a.total > b.total; });
  if (fused.size() > k) fused.resize(static_cast<std::size_t>(k));

  // The cosine of each winner: the scan visits rows in rowid order in practice, which allows a
  // binary search; otherwise build a map once.
  const bool by_rowid =
      std::is_sorted(scored.begin(), scored.end(),
                     [](const ScoredRow& a, const ScoredRow& b) { return a.rowid < b.rowid; });
  std::unordered_map<std::int64_t, float> cosine_map;
  if (!by_rowid) {
    for (const auto& s : scored) cosine_map.try_emplace(s.rowid, s.score);
  }
  auto cosine_of = [&](std::int64_t rowid) -> float {
    if (by_rowid) {
      auto it = std::lower_bound(scored.begin(), scored.end(), rowid,
                                 [](const ScoredRow& s, std::int64_t r) { return s.rowid < r; });
      return it != scored.end() && it->rowid == rowid ? it->score : 0.0f;
    }
    auto it = cosine_map.find(rowid);
    return it != cosine_map.end() ? it->second : 0.0f;
  };

  std::optional<RowFetcher> fetcher;
  std::vector<SearchHit> hits;
  hits.reserve(fused.size());
  for (const Fused& f : fused) {
    const float cosine = cosine_of(f.rowid);
    if (f.keyword_row >= 0) {
      KeywordRow& kw = keyword[static_cast<std::size_t>(f.keyword_row)];
      hits.push_back({std::move(kw.id), std::move(kw.kind), parse_or_null(kw.data), cosine});
      continue;
    }
    if (!fetcher) {
      auto made = RowFetcher::make(*db);
      if (!made.ok()) return made.error();
      fetcher.emplace(std::move(made).value());
    }
    auto hit = fetcher->fetch(f.rowid, cosine);
    if (!hit.ok()) return hit.error();
    hits.push_back(std::move(hit).value());
  }
  return hits;
}

}  // namespace bml::store
