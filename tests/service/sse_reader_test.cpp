/*
 * Feeds event-stream text to a reader and checks both the events it passes on and the final record
 * it builds. A shared helper plays the transport: it feeds until the reader declines more, reports
 * the end of the body if the reader was still going, then asks for the result. Most cases sit in
 * one table that runs twice, once with the body whole and once split into single bytes.
 * Cancellation is tested by driving the reader by hand, because the flag has to change between two
 * feeds.
 */
#include "service/sse_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace bml::service {
namespace {

// Usage defaults to null because a finished answer without usage is expected to carry the key with
// a null value, not to lack it.
Json completed(std::string text, Json usage = nullptr) {
  return {{"ok", true}, {"text", std::move(text)}, {"usage", std::move(usage)}};
}
Json interrupted(std::string partial) {
  return interrupted_stream_record(partial);
}
Json delta(std::string d) {
  return {{"delta", std::move(d)}};
}

struct ReadOutcome {
  std::vector<Json> events;
  Json result;
};

// Reads `body` as one piece or byte by byte; the body ends cleanly.
ReadOutcome read_body(const std::string& body, bool bytewise, const std::atomic<bool>& cancel) {
  ReadOutcome run;
  // The callback writes into run by reference, so events land in the outcome while feeding is
  // still under way.
  SseReader reader([&](const Json& p) { run.events.push_back(p); }, cancel);
  bool going = true;
  if (bytewise) {
    // A false return from feed ends the loop, so the rest of the body is never offered to the
    // reader.
    for (std::size_t i = 0; i < body.size() && going; ++i) going = reader.feed(body.substr(i, 1));
  } else {
    going = reader.feed(body);
  }
  // Signalled only if the reader had not stopped by itself. This call is what lets a last line
  // without a newline still count, as in the row that ends right after the done event.
  if (going) reader.end_of_body();
  run.result = reader.result(cancel.load());
  return run;
}

TEST(SseReader, LineCases) {
  const Json usage5 = {{"promptTokens", 5}};
  // Each row lists the events passed on and the final record. In the lone CR row the two data
  // fields form one line, whose payload after the first prefix is not valid JSON, so neither delta
  // counts and the text stays empty. In the error row the text before the error is delivered, the
  // error text also becomes the code, and the delta after it is never read.
  const struct {
    const char* name;
    std::string body;
    std::vector<Json> events;
    Json result;
  } cases[] = {
      {"three data lines",
       "data: {\"delta\":\"Hel\"}\n\ndata: {\"delta\":\"lo\"}\n\n"
       "data: {\"done\":true,\"usage\":{\"promptTokens\":5}}\n\n",
       {delta("Hel"), delta("lo")},
       completed("Hello", usage5)},
      {"CRLF line endings",
       "data: {\"delta\":\"a\"}\r\n\r\ndata: {\"done\":true}\r\n",
       {delta("a")},
       completed("a")},
      {"last line without newline",
       "data: {\"delta\":\"a\"}\ndata: {\"done\":true}",
       {delta("a")},
       completed("a")},
      {"lone CR does not end a line",
       "data: {\"delta\":\"a\"}\rdata: {\"delta\":\"b\"}\ndata: {\"done\":true}\n",
       {},
       completed("")},
      {"DONE markers and empty payloads",
       "data: [DONE]\ndata:[DONE]\ndata:\ndata:   \ndata: {\"delta\":\"x\"}\n"
       "data: {\"done\":true}\n",
       {delta("x")},
       completed("x")},
      {"capital prefix and other fields ignored",
       "DATA: {\"delta\":\"no\"}\nData: {\"delta\":\"no\"}\nevent: message\nid: 7\n"
       "retry: 10\n: comment\ndata {\"delta\":\"no\"}\ndata: {\"done\":true}\n",
       {},
       completed("")},
      {"blanks around the line",
       "   data: {\"delta\":\"a\"}   \n\t data:{\"delta\":\"b\"}\t\ndata: {\"done\":true}\n",
       {delta("a"), delta("b")},
       completed("ab")},
      {"non-JSON payloads and non-objects",
       "data: hello\ndata: {\"delta\":\ndata: [\"delta\"]\ndata: \"delta\"\ndata: 5\n"
       "data: {\"done\":true}\n",
       {},
       completed("")},
      {"empty or non-text delta",
       "data: {\"delta\":\"\"}\ndata: {\"delta\":5}\ndata: {\"delta\":null}\n"
       "data: {\"delta\":{\"t\":1}}\ndata: {\"done\":true}\n",
       {},
       completed("")},
      {"error wins over delta and stops reading",
       "data: {\"delta\":\"a\"}\ndata: {\"error\":\"rate_limited\",\"delta\":\"x\"}\n"
       "data: {\"delta\":\"b\"}\n",
       {delta("a"), Json{{"error", "rate_limited"}}},
       Json{{"body", {{"code", "rate_limited"}, {"error", "rate_limited"}}},
            {"ok", false},
            {"status", 403}}},
      {"non-text error is not an error",
       "data: {\"error\":{\"m\":1},\"delta\":\"a\"}\ndata: {\"error\":null}\n"
       "data: {\"done\":true}\n",
       {delta("a")},
       completed("a")},
      {"deltas after done still count; last done's usage wins",
       "data: {\"done\":true,\"usage\":1}\ndata: {\"delta\":\"late\"}\n"
       "data: {\"done\":true,\"usage\":2}\n",
       {delta("late")},
       completed("late", 2)},
      {"later done without usage clears it",
       "data: {\"done\":true,\"usage\":1}\ndata: {\"done\":true}\n",
       {},
       completed("")},
      {"done false is ignored",
       "data: {\"delta\":\"a\",\"done\":false}\n",
       {delta("a")},
       interrupted("a")},
      {"delta and done in one event",
       "data: {\"delta\":\"a\",\"done\":true,\"usage\":{}}\n",
       {delta("a")},
       completed("a", Json::object())},
      {"end before done",
       "data: {\"delta\":\"par\"}\ndata: {\"delta\":\"tial\"}\n",
       {delta("par"), delta("tial")},
       interrupted("partial")},
      {"empty body", "", {}, interrupted("")},
      {"invalid UTF-8 line stops reading",
       "data: {\"delta\":\"a\"}\ndata: {\"delta\":\"\xff\"}\ndata: {\"done\":true}\n",
       {delta("a")},
       interrupted("a")},
      {"unicode deltas",
       "data: {\"delta\":\"ü漢\"}\ndata: {\"delta\":\"\\u00e9\"}\n"
       "data: {\"done\":true}\n",
       {delta("ü漢"), delta("é")},
       completed("ü漢é")},
  };
  const std::atomic<bool> not_cancelled{false};
  for (const auto& c : cases) {
    // The bytewise pass splits the input inside CRLF pairs, field prefixes and multi-byte
    // characters, so the outcome must not depend on where the pieces are cut.
    for (bool bytewise : {false, true}) {
      ReadOutcome run = read_body(c.body, bytewise, not_cancelled);
      EXPECT_EQ(run.events, c.events) << c.name << (bytewise ? " (bytewise)" : "");
      EXPECT_EQ(run.result, c.result) << c.name << (bytewise ? " (bytewise)" : "");
    }
  }
}

TEST(SseReader, ResultRecordsListKeysInAscendingOrder) {
  std::atomic<bool> cancel{false};
  // Compares the serialized text instead of Json values, so key order and spacing count as well as
  // content.
  EXPECT_EQ(read_body("data: {\"error\":\"e\"}\n", false, cancel).result.dump(),
            R"({"body":{"code":"e","error":"e"},"ok":false,"status":403})");
  EXPECT_EQ(read_body("data: {\"delta\":\"p\"}\n", false, cancel).result.dump(),
            R"({"body":{"code":"stream_interrupted","error":"The answer was cut off — please )"
            R"(try again."},"ok":false,"partial":"p","status":503})");
  EXPECT_EQ(read_body("data: {\"done\":true}\n", false, cancel).result.dump(),
            R"({"ok":true,"text":"","usage":null})");
}

TEST(SseReader, CancelDropsTheLineJustReadAndCompletesWithTextSoFar) {
  std::atomic<bool> cancel{false};
  std::vector<Json> events;
  SseReader reader([&](const Json& p) { events.push_back(p); }, cancel);
  // The first line is complete and delivered at once; the second is cut inside its key and must be
  // held until more input arrives.
  EXPECT_TRUE(reader.feed("data: {\"delta\":\"a\"}\ndata: {\"del"));
  cancel = true;
  // This piece completes the held line, but the flag is already set, so neither that delta nor the
  // next one reaches the callback and feed returns false.
  EXPECT_FALSE(reader.feed("ta\":\"b\"}\ndata: {\"delta\":\"c\"}\n"));
  EXPECT_FALSE(reader.feed("data: {\"delta\":\"d\"}\n"));
  EXPECT_EQ(events, std::vector<Json>{delta("a")});
  // A cancelled read counts as completed, with ok true and null usage, although no done event
  // arrived. Without the flag the same text would be reported as interrupted.
  EXPECT_EQ(reader.result(cancel.load()), completed("a"));
}

TEST(SseReader, ALineMayBeLongerThanAnyReadBuffer) {
  // The whole event is a single line of more than 100,000 characters, and the text must come back
  // uncut.
  const std::string big(100000, 'z');
  std::atomic<bool> cancel{false};
  ReadOutcome run =
      read_body("data: {\"delta\":\"" + big + "\"}\ndata: {\"done\":true}\n", false, cancel);
  EXPECT_EQ(run.result, completed(big));
}

}  // namespace
}  // namespace bml::service
