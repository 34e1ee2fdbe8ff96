// The entity commands through the dispatcher on a real file.
#include "store/entities.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace bml::testing {
namespace {

class EntitiesTest : public StoreFixture {
 protected:
  Json put(Json entity) { return ok("entity_put", {{"entity", std::move(entity)}}); }
  // Reads the stored value straight from the table as hex digits, a colon and the SQLite type. A
  // NULL gives ":null" and a zero-length BLOB ":blob", which the replies would not tell apart. For
  // a number, hex() works on its decimal text, so 2 gives "32". The column name is pasted into the
  // statement because names cannot be bound; pass only fixed names.
  std::string hex_of(const std::string& column, const std::string& id) {
    auto db = state->db.lock();
    auto stmt =
        store::Statement::prepare(*db, "SELECT hex(" + column + ") || ':' || COALESCE(typeof(" +
                                           column + "), '') FROM entities WHERE id = ?1");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, id).ok());
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row);
    return std::string(stmt->column_text(0).value_or(""));
  }
};

TEST_F(EntitiesTest, PutReturnsTheStoredRecordAndKeepsCreatedAtOnUpdate) {
  Json first = put({{"id", "e1"},
                    {"kind", "story"},
                    {"data", {{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}},
                    {"parentId", "p1"},
                    {"searchText", "led a team"}});
  ASSERT_TRUE(first.is_object());
  // Collects the keys in the order the reply holds them, because the order of the record's own
  // members is part of what is checked. The search text and the embedding are not sent back.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "kind", "data", "parentId", "createdAt", "updatedAt"}));
  EXPECT_EQ(first["data"].dump(), R"({"a":{"y":2,"z":1},"b":1})");  // members in key order
  EXPECT_EQ(first["parentId"], "p1");
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_TRUE(first["createdAt"].get<std::string>().ends_with("+00:00"));

  Json second = put({{"id", "e1"}, {"kind", "story"}, {"data", 2}});
  EXPECT_EQ(second["createdAt"], first["createdAt"]);
  // Both times carry the same +00:00 offset, so comparing them as text follows time. Equality is
  // allowed because the two puts may fall on the same clock reading.
  EXPECT_GE(second["updatedAt"].get<std::string>(), first["updatedAt"].get<std::string>());
  EXPECT_TRUE(second["parentId"].is_null());  // a put without parentId clears it
  // The record a put returns has to equal what a later read finds, down to the times.
  EXPECT_EQ(ok("entity_get", {{"id", "e1"}}), second);
  EXPECT_TRUE(ok("entity_get", {{"id", "nope"}}).is_null());
}

TEST_F(EntitiesTest, PayloadsOfEveryJsonTypeComeBackUnchanged) {
  // Covers the scalars, nested and empty containers, and a key and a value outside ASCII, given as
  // UTF-8 bytes.
  const char* payloads[] = {"null",
                            "\"text\"",
                            "42",
                            "-1.5",
                            "[1,\"a\",null,{\"k\":[]}]",
                            "true",
                            "{}",
                            "{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\"}"};
  int i = 0;
  for (const char* p : payloads) {
    const std::string id = "d" + std::to_string(i++);
    Json stored = put({{"id", id}, {"kind", "k"}, {"data", Json::parse(p)}});
    // The expected side passes through the same parser and writer, so values are compared and not
    // the spelling of the input.
    EXPECT_EQ(stored["data"].dump(), Json::parse(p).dump()) << p;
  }
}

TEST_F(EntitiesTest, EmbeddingIsKeptWhenAbsentAndReplacedWhenGiven) {
  put({{"id", "v"}, {"kind", "k"}, {"data", {}}, {"embedding", {1.0, -2.0}}});
  // Floats of four bytes each, lowest byte first: 1.0 is 3F800000 and is stored as 0000803F, -2.0
  // is C0000000 and is stored as 000000C0.
  EXPECT_EQ(hex_of("embedding", "v"), "0000803F000000C0:blob");
  // Leaving the embedding out and giving null both keep the stored vector, unlike parentId, which
  // a put without it clears. To empty the vector a caller has to send an empty array.
  put({{"id", "v"}, {"kind", "k"}, {"data", {}}});
  put({{"id", "v"}, {"kind", "k"}, {"data", {}}, {"embedding", nullptr}});
  EXPECT_EQ(hex_of("embedding", "v"), "0000803F000000C0:blob");
  // The dimension is the number of elements, not of bytes: two floats give the integer 2, whose
  // text has the hex code 32.
  EXPECT_EQ(hex_of("embedding_dim", "v"), "32:integer");
  put({{"id", "v"}, {"kind", "k"}, {"data", {}}, {"embedding", Json::array()}});
  EXPECT_EQ(hex_of("embedding", "v"), ":blob");  // zero-length BLOB, not NULL
  EXPECT_EQ(hex_of("embedding_dim", "v"), "30:integer");
  // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218. The tie goes to the
  // even one, 16777216, which is 4B800000 and ends the expected text as 0000804B.
  put({{"id", "v"},
       {"kind", "k"},
       {"data", {}},
       {"embedding", {1e300, -1e300, 3.4028235e38, 3.4028235677973366e38, 16777217}}});
  // Nearest float: FLT_MAX just below the rounding boundary, infinity from it on.
  EXPECT_EQ(hex_of("embedding", "v"), "0000807F000080FFFFFF7F7F0000807F0000804B:blob");
}

TEST_F(EntitiesTest, RefusesEmptyIdOrKindAndMalformedRecords) {
  for (Json bad : {Json{{"id", ""}, {"kind", "k"}, {"data", 1}},
                   Json{{"id", "x"}, {"kind", ""}, {"data", 1}}}) {
    EXPECT_EQ(failure("entity_put", {{"entity", bad}}).dump(),
              R"({"code":"INVALID","message":"invalid input: id and kind are required"})");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), 0);
  // One blank is not empty, so it is accepted as an id and stored untrimmed. This row is the
  // single one counted at the end of the test.
  EXPECT_EQ(put({{"id", " "}, {"kind", "k"}, {"data", 1}})["id"], " ");

  // Each record has one defect, so the reason can only come from that field. Where null is
  // allowed, the message says so; `id` takes a string alone.
  const std::pair<const char*, const char*> malformed[] = {
      {R"({"kind":"k","data":1})", "missing field `id`"},
      {R"({"id":"a","data":1})", "missing field `kind`"},
      {R"({"id":"a","kind":"k"})", "missing field `data`"},
      {R"({"id":7,"kind":"k","data":1})",
       "invalid type for field `id`: integer, expected a string"},
      {R"({"id":"a","kind":"k","data":1,"parentId":3})",
       "invalid type for field `parentId`: integer, expected a string or null"},
      {R"({"id":"a","kind":"k","data":1,"searchText":["x"]})",
       "invalid type for field `searchText`: sequence, expected a string or null"},
      {R"({"id":"a","kind":"k","data":1,"embedding":[1,"2"]})",
       "invalid type for field `embedding`: string, expected a number"},
      {R"({"id":"a","kind":"k","data":1,"embedding":"1,2"})",
       "invalid type for field `embedding`: string, expected a sequence of numbers or null"},
  };
  for (const auto& [entity, reason] : malformed) {
    Reply r = call_command(*dispatcher, "entity_put", {{"entity", Json::parse(entity)}});
    const std::string expected =
        std::string("invalid args `entity` for command `entity_put`: ") + reason;
    // The reason may arrive as the text of a refusal or as the message of an error value. The test
    // accepts both forms and checks only that the reason is in there and that the call did not
    // succeed.
    const std::string got = r.kind == Reply::Kind::Refused ? r.text : r.value.value("message", "");
    EXPECT_NE(got.find(expected), std::string::npos) << entity << " -> " << got;
    EXPECT_NE(r.kind, Reply::Kind::Ok);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), 1);
}

TEST_F(EntitiesTest, RefusesARecordThatGivesOneOfItsKeysTwice) {
  // The arguments as their text arrives, with the keys it repeats, as the bridge hands them on.
  auto put_text = [&](const std::string& args) {
    // The parsed payload keeps one value per key, so the repetition can no longer be seen in it.
    // The parser therefore lists repeated keys separately, and the list travels with the request.
    std::vector<RepeatedKey> repeated;
    Json payload = parse_untrusted_json(args, repeated);
    std::optional<Reply> reply;
    CommandRequest req{"entity_put", std::move(payload), "main",
                       Resolver([&](Reply r) { reply = std::move(r); }), repeated};
    // The reply is read as soon as this call returns, so the helper suits only commands that
    // answer before then.
    EXPECT_TRUE(dispatcher->invoke_handler(req));
    return *reply;
  };
  for (const char* key : {"id", "kind", "data", "parentId", "searchText", "embedding"}) {
    // The base record already gives all six keys once, so the appended piece is the second
    // occurrence. For `id` it is ,"id":null at the end of the record. Null would be a wrong type
    // for `id`, but the message has to name the duplicate.
    const std::string twice = std::string(R"(,")") + key + R"(":null)";
    const std::string entity = R"({"id":"a","kind":"k","data":1,"parentId":null,)"
                               R"("searchText":null,"embedding":null)" +
                               twice + "}";
    Reply r = put_text(R"({"entity":)" + entity + "}");
    ASSERT_EQ(r.kind, Reply::Kind::Refused) << key;
    EXPECT_EQ(r.text, std::string("invalid args `entity` for command `entity_put`: duplicate "
                                  "field `") +
                          key + "`");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), 0);

  // Other keys, and keys inside the payload, may repeat; the last value counts.
  Reply r = put_text(
      R"({"entity":{"id":"a","kind":"k","note":1,"note":2,"data":{"x":1,"x":2}},"entity2":{"id":1,"id":2}})");
  // The second argument repeats `id` as well. It must not count against `entity`, so a repeated
  // key matters only by where it stands, not by its name alone.
  ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.text;
  EXPECT_EQ(r.value["data"], Json::parse(R"({"x":2})"));
}

TEST_F(EntitiesTest, ListsNewestFirstFiltersByParentAndDeletesChildren) {
  // The tree used below: c1 and c2 under root, g1 under c1. Record e has an empty text as its
  // parent, and o differs in kind.
  put({{"id", "root"}, {"kind", "session"}, {"data", 0}});
  put({{"id", "c1"}, {"kind", "t"}, {"data", 1}, {"parentId", "root"}});
  put({{"id", "c2"}, {"kind", "t"}, {"data", 2}, {"parentId", "root"}});
  put({{"id", "g1"}, {"kind", "t"}, {"data", 3}, {"parentId", "c1"}});
  put({{"id", "e"}, {"kind", "t"}, {"data", 4}, {"parentId", ""}});
  put({{"id", "o"}, {"kind", "other"}, {"data", 5}});

  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
  };
  EXPECT_EQ(ids(ok("entity_list", {{"kind", "t"}})),
            (std::vector<std::string>{"e", "g1", "c2", "c1"}));
  // A null parentId means no filter and gives all four of the kind, while an empty text is a real
  // value that matches only e.
  EXPECT_EQ(ids(ok("entity_list", {{"kind", "t"}, {"parentId", nullptr}})).size(), 4u);
  EXPECT_EQ(ids(ok("entity_list", {{"kind", "t"}, {"parentId", "root"}})),
            (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(ids(ok("entity_list", {{"kind", "t"}, {"parentId", ""}})),
            (std::vector<std::string>{"e"}));
  EXPECT_EQ(ok("entity_count", {{"kind", "t"}}), 4);
  EXPECT_EQ(ok("entity_count", {{"kind", "none"}}), 0);

  // The children go with their parent although their kind differs from that of root.
  EXPECT_TRUE(ok("entity_delete", {{"id", "root"}}).is_null());
  EXPECT_TRUE(ok("entity_get", {{"id", "c1"}}).is_null());
  EXPECT_TRUE(ok("entity_get", {{"id", "c2"}}).is_null());
  // Only one level is removed: g1 stays and still names c1, which no longer exists.
  EXPECT_EQ(ok("entity_get", {{"id", "g1"}})["parentId"], "c1");  // grandchildren stay
  EXPECT_TRUE(ok("entity_delete", {{"id", "never"}}).is_null());
  // Of the four, c1 and c2 went with root, which leaves g1 and e. Deleting the unknown id
  // succeeded and changed nothing.
  EXPECT_EQ(ok("entity_count", {{"kind", "t"}}), 2);
}

TEST_F(EntitiesTest, UnreadableStoredRowsFailWithTheirKinds) {
  put({{"id", "good"}, {"kind", "k"}, {"data", 1}});
  // Written past the commands, which would not store such rows: a text that is not JSON, a BLOB as
  // payload and a BLOB as creation time.
  sql("INSERT INTO entities (id, kind, data, created_at, updated_at) VALUES "
      "('bad', 'k', '{not json', 't', 't'), ('blob', 'b', x'00', 't', 't'), "
      "('n', 'n', '1', x'01', 't')");
  EXPECT_EQ(failure("entity_get", {{"id", "bad"}})["code"], "SERIALIZATION");
  // One unreadable row fails the whole list, even though the record "good" has the same kind and
  // can be read.
  EXPECT_EQ(failure("entity_list", {{"kind", "k"}})["code"], "SERIALIZATION");
  // A BLOB where text belongs fails while the column is read, before any parsing, and so counts as
  // a database error and not a serialization error.
  EXPECT_EQ(failure("entity_get", {{"id", "blob"}})["code"], "DB");
  // A row nested too deep to parse safely (written from outside) is refused, not a crash.
  sql("INSERT INTO entities (id, kind, data, created_at, updated_at) VALUES ('deep', 'd', '" +
      std::string(65000, '[') + std::string(65000, ']') + "', 't', 't')");
  EXPECT_EQ(failure("entity_get", {{"id", "deep"}}).dump(),
            R"({"code":"SERIALIZATION","message":"serialization error: JSON nested deeper than )"
            R"(256 levels"})");
  // Timestamps that cannot be read as text come back empty.
  Json n = ok("entity_get", {{"id", "n"}});
  EXPECT_EQ(n["createdAt"], "");
}

TEST_F(EntitiesTest, DatabaseFailuresAreDbErrors) {
  // Takes the table away behind the commands, so that writing, counting and searching all meet the
  // same SQLite failure.
  sql("DROP TABLE entities");
  EXPECT_EQ(failure("entity_put", {{"entity", {{"id", "a"}, {"kind", "k"}, {"data", 1}}}}).dump(),
            R"({"code":"DB","message":"database error: no such table: entities"})");
  EXPECT_EQ(failure("entity_count", {{"kind", "k"}})["code"], "DB");
  EXPECT_EQ(failure("entity_search", {{"kind", "k"}, {"queryVec", {1}}, {"topK", 1}})["code"],
            "DB");
}

}  // namespace
}  // namespace bml::testing
