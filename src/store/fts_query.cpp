#include "store/fts_query.h"

#include "util/utf8.h"

namespace bml::store {

std::optional<std::string> fts_quote_token(std::string_view piece) {
  while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
  if (piece.empty()) return std::nullopt;
  std::string out = "\"";
  for (char c : piece) {
    if (c != '"') out += c;
  }
  out += '"';
  return out;
}

std::string fts_match_expression(std::string_view text) {
  std::string out;
  std::size_t pos = 0, start = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) {
      if (auto tok = fts_quote_token(text.substr(start, end - start))) {
        if (!out.empty()) out += " OR ";
        out += *tok;
      }
    }
  };
  // The text comes from JSON and is valid UTF-8; guard anyway so a stray byte cannot make the
  // decoder read past the end.
  if (!is_valid_utf8(text)) return out;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = utf8_next(text, pos);
    if (is_unicode_white_space(c)) {
      flush(at);
      start = pos;
    }
  }
  flush(text.size());
  return out;
}

// The keyword list, best BM25 first: the rows the query
//   SELECT e.id, e.kind, e.data FROM entities_fts f JOIN entities e ON e.id = f.id
//   WHERE entities_fts MATCH ?1 AND e.kind = ?2 [AND e.parent_id = ?3]
//   ORDER BY bm25(entities_fts) LIMIT depth
// returns. Run as a ranking inside the full-text index followed by look-ups in that order until
// `depth` rows of the kind are found, so a query matching most of the index (common words)
// joins a few dozen rows instead of all of them. The ranking sorts mirror rowids only: a
// selected column is read for every match before the sort, and `id` would load each match's
// stored row; the ids of the few rows used are read afterwards.
std::vector<KeywordRow> keyword_rows(Database& db, const std::string& match, std::string_view kind,
                                     const std::optional<std::string>& parent_id,
                                     std::uint64_t depth) {
  auto ranked = Statement::prepare_cached(
      db, "SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?1 ORDER BY bm25(entities_fts)");
  auto mirror_id = Statement::prepare_cached(db, "SELECT id FROM entities_fts WHERE rowid = ?1");
  if (!mirror_id.ok()) return {};
  if (!ranked.ok() || !ranked->bind_text(1, match).ok()) return {};
  std::string sql = "SELECT rowid, id, kind, data FROM entities WHERE id = ?1 AND kind = ?2";
  if (parent_id) sql += " AND parent_id = ?3";
  auto lookup = Statement::prepare_cached(db, sql);
  if (!lookup.ok() || !lookup->bind_text(2, kind).ok()) return {};
  if (parent_id && !lookup->bind_text(3, *parent_id).ok()) return {};

  std::vector<KeywordRow> out;
  while (out.size() < depth) {
    auto row = ranked->step();
    if (!row.ok()) return {};
    if (!*row) break;
    mirror_id->reset();
    if (!mirror_id->bind_int64(1, ranked->column_int64(0)).ok()) return {};
    auto mirrored = mirror_id->step();
    if (!mirrored.ok() || !*mirrored) return {};
    // A mirror id that is not text matches no entity under `e.id = f.id` either.
    auto id = mirror_id->column_text(0);
    if (!id) continue;
    lookup->reset();
    if (!lookup->bind_text(1, *id).ok()) return {};
    auto found = lookup->step();
    if (!found.ok()) return {};
    if (!*found) continue;
    auto eid = lookup->column_text(1), k = lookup->column_text(2), data = lookup->column_text(3);
    if (!eid || !k || !data) return {};
    out.push_back(
        {lookup->column_int64(0), std::string(*eid), std::string(*k), std::string(*data)});
  }
  return out;
}

}  // namespace bml::store
