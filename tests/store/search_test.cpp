// Vector, keyword and hybrid search through the dispatcher.
#include "store/search.h"

#include <gtest/gtest.h>

#include <limits>

#include "store/vector_scan.h"
#include "store_fixture.h"

namespace bml::testing {
namespace {

// Each test drives the real commands through these helpers, so rows pass through the same argument
// parsing and storage as a client's would. Insertion order matters throughout, because equal
// scores come back in the order the rows were put.
class SearchTest : public StoreFixture {
 protected:
  // A null embedding, an empty text or an empty parent leaves its key out of the entity. An empty
  // array is not null, so it is still sent, as a vector of length zero. Calling this again with
  // the same id updates the row.
  void put(const std::string& id, const std::string& kind, Json embedding,
           const std::string& text = "", const std::string& parent = "") {
    Json e = {{"id", id}, {"kind", kind}, {"data", {{"name", id}}}};
    if (!embedding.is_null()) e["embedding"] = embedding;
    if (!text.empty()) e["searchText"] = text;
    if (!parent.empty()) e["parentId"] = parent;
    ok("entity_put", {{"entity", e}});
  }
  static std::vector<std::string> ids(const Json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h["id"]);
    return out;
  }
  // Only a null parent means no filter. An empty string is passed on and filters for a parent
  // equal to the empty string.
  Json hybrid(Json vec, const std::string& text, std::uint64_t k, Json parent = nullptr,
              const std::string& kind = "ev") {
    Json args = {{"kind", kind}, {"queryVec", vec}, {"queryText", text}, {"k", k}};
    if (!parent.is_null()) args["parentId"] = parent;
    return ok("entity_search_hybrid", args);
  }
};

// Against {1, 0} the cosines are 1 for short, about 0.995 for near, about 0.894 for same1 and
// same2, and 0 for far and empty. Both ties resolve by insertion order. The row without an
// embedding and the row of the other kind must not appear.
TEST_F(SearchTest, VectorSearchRanksByCosineWithStableTiesAndCutsAtTopK) {
  put("far", "ev", {0, 1});
  put("near", "ev", {1, 0.1});
  put("same1", "ev", {1, 0.5});
  put("same2", "ev", {2, 1.0});  // the same direction as same1: an exact tie
  put("short", "ev", {1});       // compared over the common prefix: cosine 1
  put("empty", "ev", Json::array());
  put("none", "ev", nullptr);
  put("other", "other", {1, 0});

  auto search = [&](Json vec, std::uint64_t k) {
    return ok("entity_search", {{"kind", "ev"}, {"queryVec", vec}, {"topK", k}});
  };
  Json all = search({1, 0}, 100);
  EXPECT_EQ(ids(all),
            (std::vector<std::string>{"short", "near", "same1", "same2", "far", "empty"}));
  // Comparing the dumped text also pins the key order and the form of the number, which a
  // comparison of parsed values would miss.
  EXPECT_EQ(all[0].dump(), R"({"id":"short","kind":"ev","data":{"name":"short"},"score":1.0})");
  EXPECT_EQ(all[5]["score"], 0.0);
  // A topK of 0 still returns the best hit, as 1 would.
  EXPECT_EQ(ids(search({1, 0}, 0)), (std::vector<std::string>{"short"}));
  EXPECT_EQ(ids(search({1, 0}, 2)).size(), 2u);
  // The largest possible limit must simply return all six candidates, so the cut has to tolerate a
  // count far beyond the number of rows.
  EXPECT_EQ(ids(search({1, 0}, std::numeric_limits<std::uint64_t>::max())).size(), 6u);
  // No query vector: everything scores 0, in the order the rows came.
  Json zero = search(Json::array(), 3);
  EXPECT_EQ(ids(zero), (std::vector<std::string>{"far", "near", "same1"}));
  for (const auto& h : zero) EXPECT_EQ(h["score"], 0.0);
}

TEST_F(SearchTest, ScoresAreShortestFloatDecimalsAndNaNSortsLastAsNull) {
  put("diag", "ev", {1, 1});
  put("nan", "ev", {1e300, 0});  // stored as +inf: the cosine is NaN
  put("opposite", "ev", {-1, 0});
  Json hits = ok("entity_search", {{"kind", "ev"}, {"queryVec", {1, 0}}, {"topK", 10}});
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"diag", "opposite", "nan"}));
  // The cosine of {1, 1} is 1/sqrt(2). The closing brace in the searched text proves the digits
  // end there; the same float widened to double would print a longer tail.
  EXPECT_NE(hits.dump().find(R"("score":0.70710677})"), std::string::npos) << hits.dump();
  EXPECT_TRUE(hits[2]["score"].is_null());
  Json fused = hybrid({1, 0}, "", 10);
  // Fusion adds up ranks, not cosines, so a NaN score cannot spoil the totals and the vector order
  // survives unchanged.
  EXPECT_EQ(ids(fused), ids(hits));
}

TEST_F(SearchTest, HybridFusesBothListsAndReportsTrueCosines) {
  put("both", "ev", {1, 0.2}, "kafka streaming platform");
  put("vec_top", "ev", {1, 0}, "unrelated words");
  put("kw_only", "ev", nullptr, "kafka kafka kafka");
  put("vec_mid", "ev", {1, 1});
  put("child", "ev", {-1, 0}, "zookeeper", "p1");
  put("other_kind", "jd", {1, 0}, "kafka");

  Json hits = hybrid({1, 0}, "kafka", 10);
  // "both" holds rank 1 in both lists and beats the first places of either list alone.
  ASSERT_GE(hits.size(), 3u);
  // Ranks count from 0 and each list adds 1 / (rank + 61). Rank 1 twice gives 2/62, about 0.032,
  // while a first place in one list gives 1/61, about 0.016.
  EXPECT_EQ(hits[0]["id"], "both");
  EXPECT_FLOAT_EQ(hits[0]["score"].get<float>(),
                  store::cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{1, 0.2f}));
  for (const auto& h : hits) {
    EXPECT_EQ(h["kind"], "ev");
    if (h["id"] == "kw_only") {
      EXPECT_EQ(h["score"], 0.0);
    }
  }
  // There is no score threshold, so child is returned despite its cosine of -1. Only the row of
  // the other kind is left out.
  EXPECT_EQ(hits.size(), 5u);

  // One list only.
  Json kw = hybrid(Json::array(), "kafka", 10);
  EXPECT_EQ(ids(kw).size(), 2u);  // both, kw_only
  for (const auto& h : kw) EXPECT_EQ(h["score"], 0.0);
  // Blank text and text made only of quotes hold no search term, so the keyword list is skipped
  // and the result equals the plain vector search.
  for (const char* text : {"", "   ", "\"\"", "\" \""}) {
    EXPECT_EQ(ids(hybrid({1, 0}, text, 10)),
              ids(ok("entity_search", {{"kind", "ev"}, {"queryVec", {1, 0}}, {"topK", 10}})))
        << text;
  }
  EXPECT_TRUE(hybrid(Json::array(), "", 10).empty());
  EXPECT_TRUE(hybrid(Json::array(), "nothingmatches", 10).empty());

  // The parent filter applies to both passes.
  EXPECT_EQ(ids(hybrid({1, 0}, "kafka zookeeper", 10, "p1")), (std::vector<std::string>{"child"}));
  EXPECT_EQ(ids(hybrid(Json::array(), "kafka zookeeper", 10, "p1")),
            (std::vector<std::string>{"child"}));
  // No row here was stored with an empty parent, and rows without a parent do not match the empty
  // string.
  EXPECT_TRUE(hybrid({1, 0}, "kafka", 10, "").empty());

  // k 0 behaves as 1; a huge k saturates.
  EXPECT_EQ(hybrid({1, 0}, "kafka", 0).size(), 1u);
  // The candidate depth is four times k, a product that would wrap around at this value unless it
  // saturates.
  EXPECT_EQ(hybrid({1, 0}, "kafka", std::numeric_limits<std::uint64_t>::max()).size(), 5u);
}

TEST_F(SearchTest, CandidateDepthIsFourTimesKButAtLeastTwenty) {
  // 30 vectors at strictly falling cosines; "deep" sits at vector rank 21 and is the second
  // keyword match after "kw_top" (which has no vector).
  for (int i = 0; i < 30; ++i) {
    // The cosine is 1 / sqrt(1 + (0.05 * i)^2), which falls strictly as i grows, so i is also the
    // vector rank counted from 0. For i = 21 it is about 0.69.
    const std::string id = i == 21 ? "deep" : "v" + std::to_string(i);
    put(id, "ev", {1.0, 0.05 * i}, i == 21 ? "needle plus some other words here" : "");
  }
  put("kw_top", "ev", nullptr, "needle needle");
  EXPECT_EQ(ids(hybrid(Json::array(), "needle", 5)), (std::vector<std::string>{"kw_top", "deep"}));

  // k = 5: depth 20, so "deep" counts only as keyword rank 1 and trails the first places.
  Json k5 = hybrid({1, 0}, "needle", 5);
  ASSERT_EQ(k5.size(), 5u);
  // With vector rank 21 outside the depth of 20, deep earns only 1/62 from the keywords, less than
  // the 1/61 of v0 and kw_top.
  EXPECT_NE(k5[0]["id"], "deep");
  // k = 6: depth 24, so "deep" is in both lists and comes first, with its true cosine.
  Json k6 = hybrid({1, 0}, "needle", 6);
  ASSERT_EQ(k6.size(), 6u);
  // Now deep earns 1/82 + 1/62, about 0.028, which beats any single first place at about 0.016.
  EXPECT_EQ(k6[0]["id"], "deep");
  EXPECT_FLOAT_EQ(
      k6[0]["score"].get<float>(),
      store::cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{1, 0.05f * 21}));
  // Beyond the depth but found by keywords: returned with its real cosine, not 0.
  for (const auto& h : k5) {
    if (h["id"] == "deep") {
      EXPECT_GT(h["score"].get<float>(), 0.5f);
    }
  }
}

TEST_F(SearchTest, KeywordSyntaxInTheQueryMatchesLiterallyAndNeverErrors) {
  put("ops", "ev", nullptr, "AND OR NOT near");
  put("col", "ev", nullptr, "search_text alpha");
  put("plain", "ev", nullptr, "beta gamma");
  // These strings hold operators, column filters, prefix stars, unbalanced quotes and brackets of
  // the full-text query language, plus SQL and control characters.
  const char* hostile[] = {"*",
                           "alpha*",
                           "NEAR(alpha beta)",
                           "NEAR(",
                           "search_text:alpha",
                           "{search_text}:beta",
                           "\"",
                           "\"\"\"",
                           "a\"b",
                           "(",
                           ")",
                           "^beta",
                           "-",
                           "+",
                           "'; DROP TABLE entities; --",
                           "AND",
                           "OR NOT",
                           "\x01\x02",
                           "alpha OR",
                           "\\",
                           "%",
                           "beta\"gamma"};
  for (const char* q : hostile) {
    Reply r =
        call_command(*dispatcher, "entity_search_hybrid",
                     {{"kind", "ev"}, {"queryVec", Json::array()}, {"queryText", q}, {"k", 10}});
    EXPECT_EQ(r.kind, Reply::Kind::Ok) << q << ": " << r.value.dump();
  }
  EXPECT_EQ(ids(hybrid(Json::array(), "AND", 10)), (std::vector<std::string>{"ops"}));
  EXPECT_EQ(ids(hybrid(Json::array(), "search_text:alpha", 10)), (std::vector<std::string>{"col"}));
  // The bracket is dropped and the word matches regardless of case, so the lowercase near in ops
  // is found.
  EXPECT_EQ(ids(hybrid(Json::array(), "NEAR(", 10)), (std::vector<std::string>{"ops"}));
  EXPECT_TRUE(hybrid(Json::array(), "*", 10).empty());
  // The lone dash holds no word; it must neither negate beta nor make the whole match fail.
  EXPECT_EQ(ids(hybrid(Json::array(), "- beta", 10)), (std::vector<std::string>{"plain"}));
  // All three rows are still there, so the SQL in the list was only searched for, not run.
  EXPECT_EQ(ok("entity_count", {{"kind", "ev"}}), 3);
}

TEST_F(SearchTest, WithoutTheFullTextTableHybridFallsBackToTheVectorRanking) {
  put("a", "ev", {1, 0}, "kafka");
  put("b", "ev", {0, 1}, "kafka");
  sql("DROP TABLE entities_fts");
  // Both rows contain the keyword, so only their cosines, 1 for b and 0 for a, can decide the
  // order.
  EXPECT_EQ(ids(hybrid({0, 1}, "kafka", 10)), (std::vector<std::string>{"b", "a"}));
}

TEST_F(SearchTest, ClearedSearchTextStopsMatchingAndPayloadsThatAreNotJsonReadAsNull) {
  put("x", "ev", {1, 0}, "kafka");
  put("x", "ev", nullptr);  // no searchText: cleared; no embedding: kept
  EXPECT_TRUE(hybrid(Json::array(), "kafka", 10).empty());
  EXPECT_EQ(ids(hybrid({1, 0}, "kafka", 10)), (std::vector<std::string>{"x"}));
  sql("UPDATE entities SET data = 'not json' WHERE id = 'x'");
  EXPECT_TRUE(ok("entity_search", {{"kind", "ev"}, {"queryVec", {1, 0}}, {"topK", 1}})[0]["data"]
                  .is_null());
  // Unparsable text reads as null, but a blob in the data column has the wrong storage type and
  // fails the whole search.
  sql("UPDATE entities SET data = x'00' WHERE id = 'x'");
  EXPECT_EQ(failure("entity_search", {{"kind", "ev"}, {"queryVec", {1, 0}}, {"topK", 1}})["code"],
            "DB");
  // The payload is made valid again so that the text stored as an embedding is the only possible
  // cause of the error.
  sql("UPDATE entities SET data = '{}', embedding = 'text' WHERE id = 'x'");
  EXPECT_EQ(failure("entity_search_hybrid",
                    {{"kind", "ev"}, {"queryVec", {1, 0}}, {"queryText", ""}, {"k", 1}})["code"],
            "DB");
}

TEST_F(SearchTest, IllTypedArgumentsAreRefusedBeforeTheDatabase) {
  // One negative number, one fraction and one string: each fails the conversion to an unsigned
  // integer.
  for (Json topk : {Json(-1), Json(2.5), Json("3")}) {
    Reply r = call_command(*dispatcher, "entity_search",
                           {{"kind", "ev"}, {"queryVec", {1}}, {"topK", topk}});
    EXPECT_EQ(r.kind, Reply::Kind::Refused);
    EXPECT_TRUE(r.text.starts_with("invalid args `topK` for command `entity_search`: ")) << r.text;
  }
  // A null query vector is refused, unlike the empty array, which means a search without a vector.
  Reply r = call_command(*dispatcher, "entity_search_hybrid",
                         {{"kind", "ev"}, {"queryVec", nullptr}, {"queryText", ""}, {"k", 1}});
  EXPECT_EQ(r.kind, Reply::Kind::Refused);
}

}  // namespace
}  // namespace bml::testing
