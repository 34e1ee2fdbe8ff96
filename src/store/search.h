// Retrieval over `entities`: a cosine ranking of the embedded records of one kind (the scan in
// store/vector_scan.h), and a hybrid ranking that fuses that list with a BM25 keyword list from
// the full-text mirror (store/fts_query.h) by reciprocal rank (1 / (rank + 61) per list). Both
// searches hold the database lock for their whole run, with the keyword query running on the
// calling thread beside the scan's helpers; no statement, snapshot or vector outlives the call.
// Safe from any thread: the lock serialises searches and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/json.h"
#include "store/database.h"
#include "util/locked.h"

namespace bml::store {

struct SearchHit {
  std::string id;
  std::string kind;
  Json data;    // the payload; null when its stored text is not valid JSON
  float score;  // cosine of the record's embedding to the query; 0 when there is none
};

// The records of `kind` with an embedding, highest cosine first (equal scores keep the order
// the query returned them; NaN scores come last), at most max(top_k, 1). Fails with Db.
Result<std::vector<SearchHit>> vector_search(Locked<Database>& db, std::string_view kind,
                                             std::span<const float> query, std::uint64_t top_k);

// Reciprocal-rank fusion of the cosine ranking (skipped for an empty query vector) and the
// keyword ranking of `query_text` (skipped when it has no tokens; any failure of the keyword
// query counts as no matches), each cut to the candidate depth max(4k, 20). Returns the best
// max(k, 1) records by fused total; `score` is still the cosine. Fails with Db.
Result<std::vector<SearchHit>> hybrid_search(Locked<Database>& db, std::string_view kind,
                                             std::span<const float> query,
                                             std::string_view query_text, std::uint64_t k,
                                             const std::optional<std::string>& parent_id);

// The JSON array of hits, {id, kind, data, score} each; a score is written in the shortest
// decimal form that reads back as the same float, and as null when it is not finite.
Json serialize_search_hits(const std::vector<SearchHit>& hits);

}  // namespace bml::store
