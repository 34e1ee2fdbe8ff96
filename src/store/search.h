// Retrieval over `entities`: a cosine ranking of the embedded records of one kind, and a
// hybrid ranking that fuses that list with a BM25 keyword list from the full-text mirror by
// reciprocal rank (1 / (rank + 61) per list). There is no vector index: every embedded record
// of the kind is scored on every query, in 32-bit floats, straight from SQLite's row buffer.
// Both searches hold the database lock for their whole run. A large kind is scanned by rowid
// ranges on the calling thread and a few pool threads, each on a read-only connection of the
// Database, with the keyword query running beside it on the calling thread; every statement is
// reset before the call returns, so no snapshot and no vector outlives it. Safe from any
// thread: the lock serialises searches and writes.
#pragma once

#include <cstddef>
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

// Cosine over the common prefix of the two vectors; 0 when that prefix is empty or either
// part has a zero norm.
float cosine_similarity(std::span<const float> q, std::span<const float> s);

// A stored embedding BLOB as floats; 1 to 3 trailing bytes are ignored.
std::vector<float> blob_to_f32(std::span<const std::byte> blob);

// One whitespace-separated piece of the query as an FTS5 string: outer double quotes stripped,
// inner ones deleted, the rest wrapped in double quotes. Nullopt when nothing remains.
std::optional<std::string> fts_quote_token(std::string_view piece);

// The MATCH expression for a query text: its quoted tokens joined with " OR "; empty when no
// token remains. Splits on the Unicode White_Space characters.
std::string fts_match_expression(std::string_view query_text);

}  // namespace bml::store
