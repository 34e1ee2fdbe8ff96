/*
 * Turns checked JSON input into rows of one table and rows back into JSON. A raw value goes
 * through entity_input_refusal first and, only when that returns nullopt, through
 * entity_input_from_json, whose conversions rely on the types already checked. put_entity writes
 * the result and then reads it back through get_entity. Rows become JSON in row_to_entity, which
 * picks columns by position, so select lists and that function must agree on one order. In the
 * functions that take the lock, the statement is created after it and so destroyed before the lock
 * is released.
 */
#include "store/entities.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "util/time.h"

namespace bml::store {

static_assert(std::endian::native == std::endian::little,
              "embedding BLOBs are written and read in place as little-endian floats");

namespace {

// ?8 fills both timestamps of a new row; the conflict branch leaves out created_at, so an update
// keeps the first one. A NULL embedding or dimension falls back to the stored one, while parent_id
// and search_text are overwritten even by NULL.
constexpr std::string_view kUpsert =
    "INSERT INTO entities (id, kind, data, parent_id, search_text, embedding, embedding_dim, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) "
    "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, data = excluded.data, "
    "parent_id = excluded.parent_id, search_text = excluded.search_text, "
    "embedding = COALESCE(excluded.embedding, entities.embedding), "
    "embedding_dim = COALESCE(excluded.embedding_dim, entities.embedding_dim), "
    "updated_at = excluded.updated_at";

// The order is fixed by the column numbers in row_to_entity. read_entity spells out the same list
// in its own SQL, so a change has to be made in both.
constexpr std::string_view kColumns = "id, kind, data, parent_id, created_at, updated_at";

// NULL, another storage type and invalid UTF-8 all become an empty string here instead of an
// error. The copy is needed because the view ends with the current row.
std::string text_or_empty(const Statement& s, int col) {
  auto v = s.column_text(col);
  return v ? std::string(*v) : std::string();
}

// One row of kColumns as the wire record.
Result<Json> row_to_entity(const Statement& s) {
  // Unlike the other columns, an unreadable payload fails the row. The view points into SQLite's
  // buffer, so it is parsed before the statement moves on.
  auto data_text = s.column_text(2);
  if (!data_text) return s.column_type_error(2, "text");
  Json data;
  try {
    data = parse_untrusted_json(*data_text);
  } catch (const nlohmann::json::exception& e) {
    return AppError::serialization(e.what());
  }
  Json out = Json::object();
  out["id"] = text_or_empty(s, 0);
  out["kind"] = text_or_empty(s, 1);
  out["data"] = std::move(data);
  auto parent = s.column_text(3);
  out["parentId"] = parent ? Json(std::string(*parent)) : Json(nullptr);
  out["createdAt"] = text_or_empty(s, 4);
  out["updatedAt"] = text_or_empty(s, 5);
  return out;
}

float to_f32(const Json& e) {
  // Read in place: get<> goes through the generic conversion, a switch per element.
  if (const auto* u = e.get_ptr<const Json::number_unsigned_t*>()) return static_cast<float>(*u);
  // The unsigned test must come first: this pointer is also given for unsigned values, and
  // 18446744073709551615 read through it would be -1.
  if (const auto* i = e.get_ptr<const Json::number_integer_t*>()) return static_cast<float>(*i);
  const auto* f = e.get_ptr<const Json::number_float_t*>();
  const double d = f != nullptr ? *f : e.get<double>();
  // Values at or beyond FLT_MAX plus half an ulp round to infinity; a plain cast of those is
  // undefined, so decide here.
  constexpr double kMax = std::numeric_limits<float>::max();
  // FLT_MAX is 2^128 - 2^104, so the limit is 2^128 - 2^103, which a double holds exactly. The tie
  // itself rounds to infinity, hence >=. For example, 3.5e38 becomes infinity, while 3.4028235e38
  // lies just above FLT_MAX but below the limit and becomes FLT_MAX.
  constexpr double kHalfUlp = 0x1p103;  // half of FLT_MAX's ulp (2^104)
  if (std::fabs(d) >= kMax + kHalfUlp) {
    return std::signbit(d) ? -std::numeric_limits<float>::infinity()
                           : std::numeric_limits<float>::infinity();
  }
  if (std::fabs(d) > kMax)
    return std::signbit(d) ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

std::string invalid_field(std::string_view field, const Json& v, std::string_view expected) {
  std::string out = "invalid type for field `";
  out += field;
  out += "`: ";
  out += json_type_name(v);
  out += ", expected ";
  out += expected;
  return out;
}

// Returns the reason for refusal, or nullopt when the field is acceptable; a missing key and an
// explicit null count as the same.
std::optional<std::string> check_optional(const Json& obj, std::string_view field, bool array) {
  auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!array) {
    if (!it->is_string()) return invalid_field(field, *it, "a string or null");
    return std::nullopt;
  }
  if (!it->is_array()) return invalid_field(field, *it, "a sequence of numbers or null");
  // Over the array itself: the JSON iterator's dispatch on every step made this pass over an
  // embedding cost more than its conversion.
  for (const auto& e : it->get_ref<const Json::array_t&>()) {
    // Null may stand for the whole array but not for an element: [0.5, null] is refused.
    if (!e.is_number()) return invalid_field(field, e, "a number");
  }
  return std::nullopt;
}

// get throws on a value that is not a string, so check_optional must have passed the field before.
std::optional<std::string> opt_string(const Json& obj, std::string_view field) {
  auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// The caller must already hold the lock. One step is enough, since ON CONFLICT(id) in the upsert
// requires ids to be unique.
Result<std::optional<Json>> read_entity(Database& db, std::string_view id) {
  auto stmt = Statement::prepare_cached(
      db, "SELECT id, kind, data, parent_id, created_at, updated_at FROM entities WHERE id = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, id); !st.ok()) return st.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<Json>();
  auto e = row_to_entity(*stmt);
  if (!e.ok()) return e.error();
  return std::optional<Json>(std::move(e).value());
}

}  // namespace

std::optional<std::string> entity_input_refusal(const Json& value) {
  if (!value.is_object())
    return "invalid type: " + std::string(json_type_name(value)) + ", expected a map";
  for (std::string_view field : {"id", "kind"}) {
    auto it = value.find(field);
    if (it == value.end()) return "missing field `" + std::string(field) + "`";
    if (!it->is_string()) return invalid_field(field, *it, "a string");
  }
  // Only presence is checked, because null is a valid payload.
  if (value.find("data") == value.end()) return std::string("missing field `data`");
  if (auto r = check_optional(value, "parentId", false)) return r;
  if (auto r = check_optional(value, "searchText", false)) return r;
  if (auto r = check_optional(value, "embedding", true)) return r;
  return std::nullopt;
}

EntityInput entity_input_from_json(const Json& value) {
  EntityInput in;
  in.id = value.at("id").get<std::string>();
  in.kind = value.at("kind").get<std::string>();
  in.data = value.at("data");
  in.parent_id = opt_string(value, "parentId");
  in.search_text = opt_string(value, "searchText");
  auto it = value.find("embedding");
  // An explicit [] sets an empty vector, which put_entity stores as a zero-length BLOB with
  // dimension 0, replacing the old one. A missing or null embedding stays unset and the stored
  // vector survives.
  if (it != value.end() && !it->is_null()) in.embedding = json_to_f32_vec(*it);
  return in;
}

std::vector<float> json_to_f32_vec(const Json& value) {
  std::vector<float> out;
  // get_ref throws on anything but an array, so other values take the generic iterator: a lone
  // number gives one element, null gives none.
  if (!value.is_array()) {
    for (const auto& e : value) out.push_back(to_f32(e));
    return out;
  }
  const auto& items = value.get_ref<const Json::array_t&>();
  out.reserve(items.size());
  for (const auto& e : items) out.push_back(to_f32(e));
  return out;
}

std::vector<std::byte> f32_vec_to_blob(std::span<const float> v) {
  std::vector<std::byte> out(v.size() * sizeof(float));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

Result<Json> put_entity(Locked<Database>& locked, const EntityInput& input) {
  if (input.id.empty() || input.kind.empty()) {
    return AppError::invalid("id and kind are required");
  }
  // The clock reading, the JSON text and the BLOB are all made before locking, which keeps the
  // lock to the SQL alone.
  const std::string now = now_rfc3339();
  // Object members are written in ascending key order: convert to the sorted JSON type.
  const std::string data_text = nlohmann::json(input.data).dump();
  std::vector<std::byte> blob;
  if (input.embedding) blob = f32_vec_to_blob(*input.embedding);
  {
    auto db = locked.lock();
    auto stmt = Statement::prepare_cached(*db, kUpsert);
    if (!stmt.ok()) return stmt.error();
    // Each later step runs only while st is ok, so the first failure is the one returned and a
    // partly bound statement never runs.
    Status st = stmt->bind_text(1, input.id);
    if (st.ok()) st = stmt->bind_text(2, input.kind);
    if (st.ok()) st = stmt->bind_text(3, data_text);
    if (st.ok()) st = stmt->bind_opt_text(4, input.parent_id);
    if (st.ok()) st = stmt->bind_opt_text(5, input.search_text);
    if (st.ok()) st = input.embedding ? stmt->bind_blob(6, blob) : stmt->bind_null(6);
    if (st.ok()) {
      // The dimension counts floats, not bytes: 1,536 floats give 1536 here and a BLOB of 6,144
      // bytes. It is NULL exactly when the BLOB is, so COALESCE keeps or replaces the two
      // together.
      st = input.embedding ? stmt->bind_int64(7, static_cast<std::int64_t>(input.embedding->size()))
                           : stmt->bind_null(7);
    }
    if (st.ok()) st = stmt->bind_text(8, now);
    if (st.ok()) st = stmt->run();
    if (!st.ok()) return st.error();
  }
  // get_entity locks for itself, so the block above has to end first. Between the two locks
  // another thread may change or delete the row; the result shows the row as it is at this point.
  auto back = get_entity(locked, input.id);
  if (!back.ok()) return back.error();
  if (!back->has_value()) return AppError::db("insert did not persist");
  return std::move(**back);
}

Result<std::optional<Json>> get_entity(Locked<Database>& locked, std::string_view id) {
  auto db = locked.lock();
  return read_entity(*db, id);
}

Result<Json> list_entities(Locked<Database>& locked, std::string_view kind,
                           const std::optional<std::string>& parent_id) {
  auto db = locked.lock();
  std::string sql =
      std::string("SELECT ") + std::string(kColumns) + " FROM entities WHERE kind = ?1";
  // ?2 exists only with a parent, and binding an index the SQL lacks is an error, so the bind
  // below repeats this condition. Only fixed text is joined into the SQL; the values are bound.
  if (parent_id) sql += " AND parent_id = ?2";
  // Rows with equal timestamps come in no fixed order.
  sql += " ORDER BY created_at DESC";
  auto stmt = Statement::prepare(*db, sql);
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, kind); !st.ok()) return st.error();
  if (parent_id) {
    if (auto st = stmt->bind_text(2, *parent_id); !st.ok()) return st.error();
  }
  Json out = Json::array();
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    auto e = row_to_entity(*stmt);
    if (!e.ok()) return e.error();
    out.push_back(std::move(e).value());
  }
  return out;
}

Result<std::int64_t> count_entities(Locked<Database>& locked, std::string_view kind) {
  auto db = locked.lock();
  auto stmt = Statement::prepare(*db, "SELECT COUNT(*) FROM entities WHERE kind = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, kind); !st.ok()) return st.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  // COUNT(*) gives one row even when nothing matches, so an unknown kind yields 0 from the column
  // itself.
  return *row ? stmt->column_int64(0) : 0;
}

Status delete_entity(Locked<Database>& locked, std::string_view id) {
  auto db = locked.lock();
  // One statement removes parent and children, so either all of them go or none. Rows naming the
  // id as their parent go even when no record has that id; grandchildren match neither condition.
  auto stmt = Statement::prepare(*db, "DELETE FROM entities WHERE id = ?1 OR parent_id = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto st = stmt->bind_text(1, id); !st.ok()) return st;
  return stmt->run();
}

}  // namespace bml::store
