// The generic record store over the table `entities`: caller-chosen id, free-text kind, any
// JSON payload, optional parent, keyword text and embedding. The full-text mirror follows the
// table through its triggers; nothing here maintains it. Functions take the database lock
// themselves, for their SQL only.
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

// The argument of entity_put.
struct EntityInput {
  std::string id;
  std::string kind;
  Json data;  // any JSON value, null included
  std::optional<std::string> parent_id;
  std::optional<std::string> search_text;
  std::optional<std::vector<float>> embedding;  // absent keeps the stored vector on update
};

// The keys of an EntityInput; each may be given once (other keys are ignored).
inline constexpr std::string_view kEntityInputKeys[] = {"id",       "kind",       "data",
                                                        "parentId", "searchText", "embedding"};

// Why `value` is not an EntityInput (a missing required key or a value of the wrong JSON
// type), or nullopt. The reason names the key and the expected type, never the value.
std::optional<std::string> entity_input_refusal(const Json& value);

// Reads a value that entity_input_refusal accepted. Unknown keys are ignored.
EntityInput entity_input_from_json(const Json& value);

// A JSON array of numbers as 32-bit floats, each the nearest float (magnitudes beyond the
// float range become infinities). `value` must be an array of numbers.
std::vector<float> json_to_f32_vec(const Json& value);

// The little-endian BLOB form of an embedding (4 bytes per element, no header).
std::vector<std::byte> f32_vec_to_blob(std::span<const float> v);

// Upserts the record (one clock reading for both timestamps; createdAt is kept on update) and
// returns it as read back, {id, kind, data, parentId, createdAt, updatedAt}. Fails with
// Invalid "id and kind are required", Db (including "insert did not persist") or
// Serialization. The lock is taken twice: for the upsert and for the read-back.
Result<Json> put_entity(Locked<Database>& db, const EntityInput& input);

// The record, or nullopt when no row has the id. Fails with Db or Serialization.
Result<std::optional<Json>> get_entity(Locked<Database>& db, std::string_view id);

// Every record of the kind (of one parent when given), newest createdAt first. One
// unreadable row fails the whole list.
Result<Json> list_entities(Locked<Database>& db, std::string_view kind,
                           const std::optional<std::string>& parent_id);

Result<std::int64_t> count_entities(Locked<Database>& db, std::string_view kind);

// Removes the record and its direct children; an unknown id is not an error.
Status delete_entity(Locked<Database>& db, std::string_view id);

}  // namespace bml::store
