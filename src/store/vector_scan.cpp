#include "store/vector_scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "util/thread_pool.h"

namespace bml::store {

static_assert(std::endian::native == std::endian::little,
              "embedding BLOBs are read in place as little-endian floats");

namespace {

// 32 fixed lanes (four 8-wide accumulators) summed in a fixed order, so a score does not depend
// on the instruction set: the AVX2 clone and the baseline (SSE2, each 8-wide operation done as
// two 4-wide ones) perform the same roundings. No fused multiply-add is formed (ISO mode
// disables contraction).
typedef float F32x8 __attribute__((vector_size(32)));

struct Sums {
  float dot;
  float ss;  // sum of squares of the stored vector
};

__attribute__((target_clones("avx2", "default"))) Sums dot_and_norm(const std::byte* q,
                                                                    const std::byte* s,
                                                                    std::size_t n) {
  F32x8 d0{}, d1{}, d2{}, d3{}, s0{}, s1{}, s2{}, s3{};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // Unaligned loads: BLOB buffers have no alignment promise.
    F32x8 a0, a1, a2, a3, b0, b1, b2, b3;
    std::memcpy(&a0, q + i * 4, 32);
    std::memcpy(&a1, q + i * 4 + 32, 32);
    std::memcpy(&a2, q + i * 4 + 64, 32);
    std::memcpy(&a3, q + i * 4 + 96, 32);
    std::memcpy(&b0, s + i * 4, 32);
    std::memcpy(&b1, s + i * 4 + 32, 32);
    std::memcpy(&b2, s + i * 4 + 64, 32);
    std::memcpy(&b3, s + i * 4 + 96, 32);
    d0 += a0 * b0;
    d1 += a1 * b1;
    d2 += a2 * b2;
    d3 += a3 * b3;
    s0 += b0 * b0;
    s1 += b1 * b1;
    s2 += b2 * b2;
    s3 += b3 * b3;
  }
  const F32x8 dv = (d0 + d1) + (d2 + d3);
  const F32x8 sv = (s0 + s1) + (s2 + s3);
  float dot = ((dv[0] + dv[1]) + (dv[2] + dv[3])) + ((dv[4] + dv[5]) + (dv[6] + dv[7]));
  float ss = ((sv[0] + sv[1]) + (sv[2] + sv[3])) + ((sv[4] + sv[5]) + (sv[6] + sv[7]));
  for (; i < n; ++i) {
    float a, b;
    std::memcpy(&a, q + i * 4, sizeof a);
    std::memcpy(&b, s + i * 4, sizeof b);
    dot += a * b;
    ss += b * b;
  }
  return {dot, ss};
}

// The query vector with its sum of squares memoised per prefix length (stored vectors of one
// kind nearly always share one length).
class Query {
 public:
  explicit Query(std::span<const float> q)
      : bytes_(reinterpret_cast<const std::byte*>(q.data())), size_(q.size()) {}

  std::size_t size() const { return size_; }

  float score(const std::byte* s, std::size_t n_stored) {
    const std::size_t n = std::min(size_, n_stored);
    if (n == 0) return 0.0f;
    const Sums sums = dot_and_norm(bytes_, s, n);
    const float qq = norm_for(n);
    if (qq == 0.0f || sums.ss == 0.0f) return 0.0f;
    return sums.dot / (std::sqrt(qq) * std::sqrt(sums.ss));
  }

 private:
  float norm_for(std::size_t n) {
    if (n != cached_n_) {
      cached_qq_ = dot_and_norm(bytes_, bytes_, n).ss;
      cached_n_ = n;
    }
    return cached_qq_;
  }

  const std::byte* bytes_;
  std::size_t size_;
  std::size_t cached_n_ = 0;
  float cached_qq_ = 0.0f;
};

// Highest score first, NaN last (a NaN inside a plain `>` comparison is not a strict weak
// order), ties by scan position so the result equals a stable sort.
struct ByScore {
  const std::vector<ScoredRow>& rows;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    const float x = rows[a].score, y = rows[b].score;
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn != yn) return yn;
    if (!xn && x != y) return x > y;
    return a < b;
  }
};

AppError not_text(std::string_view column, std::string_view actual) {
  std::string msg = "invalid column type ";
  msg += actual;
  msg += " (";
  msg += column;
  msg += "), expected text";
  return AppError::db(std::move(msg));
}

// The Db error for a row whose id or payload is not text (found by the scan's type check).
AppError unreadable_row(Database& db, std::int64_t rowid) {
  auto stmt =
      Statement::prepare(db, "SELECT typeof(id), typeof(data) FROM entities WHERE rowid = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_int64(1, rowid); !st.ok()) return st.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return AppError::db("record vanished during search");
  const auto id_type = stmt->column_text(0).value_or("?");
  return id_type != "text" ? not_text("id", id_type)
                           : not_text("data", stmt->column_text(1).value_or("?"));
}

// Threads taking part in one scan, the caller included. The scan is bound by copying rows out
// of the mapped file, so a few threads pay off; more than four did not do reliably better.
constexpr std::size_t kScanThreads = 4;
// Rows per thread below which the hand-offs cost more than the split saves.
constexpr std::uint64_t kRowsPerScanThread = 100;
// Chunks per thread: rowid ranges are handed out one at a time, so a thread slowed by other
// load takes fewer of them (8 measured better than 1 to 4, and no worse than 16).
constexpr std::size_t kChunksPerThread = 8;

// The scans' own pool, apart from the dispatcher's: its workers block in async commands, and a
// search running on one of them waits for these tasks. Joined at exit.
ThreadPool& scan_pool() {
  static ThreadPool pool(kScanThreads - 1);
  return pool;
}

struct ScanChunk {
  std::int64_t lo, hi;  // rowid range, inclusive
  std::vector<ScoredRow> rows;
  std::optional<AppError> error;
};

// The rows of one scan: embedded records of the kind (and parent) in rowid order, which is the
// order the kind and parent indexes hold them in, so ties keep the order of a single query.
std::string scan_sql(const std::optional<std::string>& parent_id) {
  std::string sql =
      "SELECT rowid, embedding, typeof(id) = 'text' AND typeof(data) = 'text' FROM entities "
      "WHERE kind = ?1 AND embedding IS NOT NULL AND rowid BETWEEN ?3 AND ?4";
  if (parent_id) sql += " AND parent_id = ?2";
  return sql + " ORDER BY rowid";
}

// Scores chunks taken from `next` until none is left, on connection `conn`. Payloads are not
// read here: only their storage type is checked (typeof() does not load the value), and the
// few winners are fetched afterwards by rowid. Errors are kept with the chunk they hit.
void scan_chunks(Database& conn, std::string_view kind, const std::optional<std::string>& parent_id,
                 Query query, std::atomic<std::size_t>& next, std::vector<ScanChunk>& chunks) {
  auto stmt = Statement::prepare_cached(conn, scan_sql(parent_id));
  Status bound = stmt.ok() ? stmt->bind_text(1, kind) : Status(stmt.error());
  if (bound.ok() && parent_id) bound = stmt->bind_text(2, *parent_id);
  while (true) {
    const std::size_t i = next.fetch_add(1);
    if (i >= chunks.size()) break;
    ScanChunk& chunk = chunks[i];
    if (!bound.ok()) {
      chunk.error = bound.error();
      continue;
    }
    stmt->reset();
    if (auto st = stmt->bind_int64(3, chunk.lo); !st.ok()) {
      chunk.error = st.error();
      continue;
    }
    if (auto st = stmt->bind_int64(4, chunk.hi); !st.ok()) {
      chunk.error = st.error();
      continue;
    }
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) {
        chunk.error = row.error();
        break;
      }
      if (!*row) break;
      const std::int64_t rowid = stmt->column_int64(0);
      if (stmt->column_int64(2) != 1) {
        stmt->reset();
        chunk.error = unreadable_row(conn, rowid);
        break;
      }
      auto blob = stmt->column_blob(1);
      if (!blob) {
        chunk.error = stmt->column_type_error(1, "blob");
        break;
      }
      chunk.rows.push_back({rowid, query.score(blob->data(), blob->size() / sizeof(float))});
    }
  }
  // The statement goes back to the connection's cache reset, ending its read transaction.
}

// `count` consecutive ranges covering [lo, hi], as even as integer division makes them.
std::vector<ScanChunk> split_rowids(std::int64_t lo, std::int64_t hi, std::size_t count) {
  // Unsigned arithmetic: hi - lo may exceed the signed range.
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  const std::uint64_t n = std::min<std::uint64_t>(count, span + 1 == 0 ? count : span + 1);
  auto start = [&](std::uint64_t i) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + (span / n) * i +
                                     (span % n) * i / n);
  };
  std::vector<ScanChunk> out(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    out[i].lo = i == 0 ? lo : start(i) + 1;
    out[i].hi = i + 1 == n ? hi : start(i + 1);
  }
  return out;
}

}  // namespace

// Large kinds are split by rowid over the caller and a few pool threads; all of them read the
// same committed state because the caller's lock keeps writers out until the scan is done.
Result<std::vector<ScoredRow>> scan_cosines(Database& db, std::string_view kind,
                                            const std::optional<std::string>& parent_id,
                                            std::span<const float> query_vec,
                                            const std::function<void()>& side) {
  Query query(query_vec);
  // The rowid bounds of the kind, from its index alone.
  auto bounds = Statement::prepare_cached(
      db,
      "SELECT (SELECT rowid FROM entities WHERE kind = ?1 ORDER BY rowid LIMIT 1), "
      "(SELECT rowid FROM entities WHERE kind = ?1 ORDER BY rowid DESC LIMIT 1)");
  if (!bounds.ok()) return bounds.error();
  if (auto st = bounds->bind_text(1, kind); !st.ok()) return st.error();
  auto row = bounds->step();
  if (!row.ok()) return row.error();
  const bool any = bounds->column_type(0) == ColumnType::Integer;
  const std::int64_t lo = bounds->column_int64(0), hi = bounds->column_int64(1);
  bounds->reset();
  if (!any) {
    side();
    return std::vector<ScoredRow>{};  // no record of the kind
  }

  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  std::size_t threads = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(span / kRowsPerScanThread, 1, kScanThreads));
  // Readers for the helpers; without them (a database with no file, or one that cannot be
  // opened) the caller scans alone on its own connection.
  std::vector<Database*> readers;
  for (std::size_t i = 0; i + 1 < threads; ++i) {
    auto r = db.reader(i);
    if (!r.ok() || *r == nullptr) {
      readers.clear();
      threads = 1;
      break;
    }
    readers.push_back(*r);
  }

  std::vector<ScanChunk> chunks =
      split_rowids(lo, hi, threads == 1 ? 1 : threads * kChunksPerThread);
  std::atomic<std::size_t> next{0};
  if (threads == 1) {
    side();
    scan_chunks(db, kind, parent_id, query, next, chunks);
  } else {
    TaskGroup group(scan_pool());
    for (Database* reader : readers) {
      group.run([&, reader] { scan_chunks(*reader, kind, parent_id, query, next, chunks); });
    }
    side();
    scan_chunks(db, kind, parent_id, query, next, chunks);
    group.wait();
  }

  std::size_t total = 0;
  for (const auto& c : chunks) {
    if (c.error) return *c.error;
    total += c.rows.size();
  }
  std::vector<ScoredRow> out;
  out.reserve(total);
  for (const auto& c : chunks) out.insert(out.end(), c.rows.begin(), c.rows.end());
  return out;
}

std::vector<std::uint32_t> top_indexes(const std::vector<ScoredRow>& rows, std::uint64_t m) {
  std::vector<std::uint32_t> idx(rows.size());
  for (std::uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(m, idx.size()));
  std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(keep), idx.end(),
                    ByScore{rows});
  idx.resize(keep);
  return idx;
}

float cosine_similarity(std::span<const float> q, std::span<const float> s) {
  Query query(q);
  return query.score(reinterpret_cast<const std::byte*>(s.data()), s.size());
}

std::vector<float> blob_to_f32(std::span<const std::byte> blob) {
  std::vector<float> out(blob.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), blob.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace bml::store
