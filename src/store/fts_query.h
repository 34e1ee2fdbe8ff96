// The keyword side of the hybrid search: a query text turned into an FTS5 MATCH expression that
// matches its words literally (no operator or column syntax of the user's gets through), and
// the keyword ranking of that expression over the full-text mirror of `entities`. Not
// thread-safe on its own: the caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace bml::store {

// One whitespace-separated piece of the query as an FTS5 string: outer double quotes stripped,
// inner ones deleted, the rest wrapped in double quotes. Nullopt when nothing remains.
std::optional<std::string> fts_quote_token(std::string_view piece);

// The MATCH expression for a query text: its quoted tokens joined with " OR "; empty when no
// token remains. Splits on the Unicode White_Space characters.
std::string fts_match_expression(std::string_view query_text);

struct KeywordRow {
  std::int64_t rowid;
  std::string id;
  std::string kind;
  std::string data;  // the stored payload text
};

// The records of `kind` (and `parent_id`, when given) that `match` finds, best BM25 first, at
// most `depth` of them. Any failure yields an empty list: keyword search is a best-effort
// addition to the vector ranking.
std::vector<KeywordRow> keyword_rows(Database& db, const std::string& match, std::string_view kind,
                                     const std::optional<std::string>& parent_id,
                                     std::uint64_t depth);

}  // namespace bml::store
