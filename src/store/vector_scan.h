// The cosine scan under the searches: every embedded record of one kind (and parent) scored
// against a query vector, in 32-bit floats, straight from SQLite's row buffer; there is no
// vector index. A large kind is scanned by rowid ranges on the calling thread and a few pool
// threads of the scan's own, each on a read-only connection of the Database. The caller holds
// the database lock for the whole scan, so every connection reads the same committed state;
// every statement is reset before the scan returns, so no snapshot outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "store/database.h"

namespace bml::store {

struct ScoredRow {
  std::int64_t rowid;
  float score;  // cosine of the record's embedding to the query
};

// The embedded records of `kind` (and `parent_id`, when given) with their cosines, in rowid
// order. `side`, work on `db` that needs no scan result (such as the keyword query), runs on the
// calling thread while the helpers scan, exactly once. Fails with Db on the first failing row
// in rowid order, as a single scan would have met it first (an id or payload that is not text,
// an embedding that is not a BLOB). The caller holds the lock of `db`.
Result<std::vector<ScoredRow>> scan_cosines(Database& db, std::string_view kind,
                                            const std::optional<std::string>& parent_id,
                                            std::span<const float> query,
                                            const std::function<void()>& side);

// Indexes into `rows` of the best min(m, size) rows, highest score first, NaN last, equal scores
// in their order in `rows` (what a stable sort gives).
std::vector<std::uint32_t> top_indexes(const std::vector<ScoredRow>& rows, std::uint64_t m);

// Cosine over the common prefix of the two vectors; 0 when that prefix is empty or either
// part has a zero norm.
float cosine_similarity(std::span<const float> q, std::span<const float> s);

// A stored embedding BLOB as floats; 1 to 3 trailing bytes are ignored.
std::vector<float> blob_to_f32(std::span<const std::byte> blob);

}  // namespace bml::store
