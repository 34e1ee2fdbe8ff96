/*
 * Checks local transcription from its pure helpers up to the full command. The first three tests
 * compare the multipart body, the inference URL and the chosen transcript with fixed strings, with
 * no server running. The fixture then runs the command against a stub HTTP server that records
 * what it receives, and the body builder tested first supplies the expected bytes. Command tests
 * register a route before calling, and clear the recorded requests when a later count has to stand
 * alone.
 */
#include "stt/local_stt_request.h"

#include <gtest/gtest.h>

#include "peers/stub_http_server.h"
#include "store/store_fixture.h"
#include "util/base64.h"

namespace bml {
namespace {

using testing::StubHttpServer;
using testing::StubResponse;
using namespace std::string_literals;

const std::string kResponseFormat =
    "--brindlemarklabFormBoundary7e3aZ\r\n"
    "Content-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n";
// The s suffix keeps the NUL inside the audio bytes; built from a plain literal, the string would
// end after "RIFF".
const std::string kFileAndEnd =
    "--brindlemarklabFormBoundary7e3aZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"chunk.wav\"\r\n"
    "Content-Type: audio/wav\r\n\r\n"
    "RIFF\0\r\nx\r\n"
    "--brindlemarklabFormBoundary7e3aZ--\r\n"s;

std::string language_part(const std::string& value) {
  return "--brindlemarklabFormBoundary7e3aZ\r\n"
         "Content-Disposition: form-data; name=\"language\"\r\n\r\n" +
         value + "\r\n";
}

TEST(LocalSttRequest, TheMultipartBodyIsByteExact) {
  // The explicit length of 8 counts the NUL, so the body has to carry binary audio that also
  // contains a line break.
  const std::string wav("RIFF\0\r\nx", 8);
  EXPECT_EQ(stt::kSttBoundary.size(), 31u);
  // A missing, empty or exactly "auto" language leaves the part out altogether. The match is
  // case-sensitive, so "Auto" is sent on as it stands.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"auto", ""},
      {"en", language_part("en")},
      {"Auto", language_part("Auto")},
      {"en-US", language_part("en-US")},
  };
  for (const auto& [language, middle] : cases) {
    EXPECT_EQ(stt::stt_multipart_body(wav, language), kResponseFormat + middle + kFileAndEnd)
        << language.value_or("(none)");
  }
}

TEST(LocalSttRequest, TheInferenceUrlKeepsSchemeHostAndPort) {
  // Surrounding whitespace and a path after the host are dropped before "/inference" is added.
  // Without a scheme the text is kept apart from its trailing slash, and an empty base gives the
  // bare path.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/inference"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/inference"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080/inference"},
      {"http://127.0.0.1:8080/some/path", "http://127.0.0.1:8080/inference"},
      {"  http://127.0.0.1:8080/ \n", "http://127.0.0.1:8080/inference"},
      {"127.0.0.1:8080/", "127.0.0.1:8080/inference"},
      {"", "/inference"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(stt::stt_inference_url(base), url) << base;
}

TEST(LocalSttRequest, TheTranscriptIsChosenFromTheBody) {
  // A string under "text" wins, and a value of another type falls through to "transcription". JSON
  // that offers neither gives an empty transcript, except for null, which comes back as the word
  // itself. A body that is not JSON is taken as plain text. Trimming also covers the no-break
  // space and the ideographic space.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"text": "  hello there\n"})", "hello there"},
      {R"({"transcription": "only this"})", "only this"},
      {R"({"text": 3, "transcription": "the string"})", "the string"},
      {R"({"other": "x"})", ""},
      {R"(["text"])", ""},
      {"42", ""},
      {R"("a json string")", ""},
      {"  plain words \n", "plain words"},
      {"null", "null"},
      {"\xc2\xa0 nbsp\u3000", "nbsp"},
  };
  for (const auto& [body, text] : cases) {
    EXPECT_EQ(stt::stt_transcript_from_body(body), text) << body;
  }
}

class LocalSttTranscribe : public testing::StoreFixture {
 protected:
  Json args(std::optional<std::string> language = std::nullopt) {
    // The added slash makes each call built here depend on the URL being normalised.
    Json a = {{"baseUrl", server.base_url() + "/"}, {"wavBase64", base64_encode(wav)}};
    if (language) a["language"] = *language;
    return a;
  }
  StubHttpServer server;
  // Length 16 is four letters, four NULs and eight letters; without it the string would stop at
  // the first NUL.
  const std::string wav = std::string("RIFF\0\0\0\0WAVEdata", 16);
};

TEST_F(LocalSttTranscribe, PostsTheBodyWithOnlyTheMultipartHeaders) {
  server.route("POST", "/inference", {StubResponse::json(200, Json{{"text", " hi \n"}})});
  EXPECT_EQ(ok("local_stt_transcribe", args("en")), "hi");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.body, stt::stt_multipart_body(wav, "en"));
  std::vector<std::string> names;
  for (const auto& [name, value] : req.headers) names.push_back(name);
  // Comparing the whole list also fixes the order and rules out additions such as User-Agent or
  // Accept.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "Content-Length"}));
  EXPECT_EQ(req.header("Content-Type"),
            "multipart/form-data; boundary=brindlemarklabFormBoundary7e3aZ");
  EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));
}

TEST_F(LocalSttTranscribe, AMegabyteChunkIsSentWithoutExpect) {
  server.route("POST", "/inference", {StubResponse::text(200, "big one")});
  Json a = args();
  // Some HTTP clients announce a large body with "Expect: 100-continue" and hold it back until the
  // server agrees, which a simple server may never do.
  a["wavBase64"] = base64_encode(std::string(1'500'000, 'w'));
  EXPECT_EQ(ok("local_stt_transcribe", a), "big one");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("Expect").has_value());
  // Only the lengths are compared, so a failure prints two numbers and not megabytes of text.
  EXPECT_EQ(server.requests()[0].body.size(),
            stt::stt_multipart_body(std::string(1'500'000, 'w'), {}).size());
}

TEST_F(LocalSttTranscribe, RefusalsAndFailures) {
  server.route("POST", "/inference", {StubResponse::text(500, "boom")});
  Json e = failure("local_stt_transcribe", args());
  EXPECT_EQ(e["code"], "IO");
  // The URL in the message shows a single slash although the base was passed with a trailing one.
  EXPECT_EQ(e["message"], "io error: local STT request failed: HTTP status 500 for url (" +
                              server.base_url() + "/inference)");

  // The failed call above did reach the server, so its record has to go before the refusals below
  // are counted.
  server.clear_requests();
  Json bad = args();
  // Three characters without padding do not make a full base64 group.
  bad["wavBase64"] = "abc";
  e = failure("local_stt_transcribe", bad);
  EXPECT_EQ(e["code"], "INVALID");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("invalid input: bad audio: "));
  // Each value holds a control character: CR and LF, DEL, a tab, and U+0085, which takes two bytes
  // in UTF-8. A line break inside the language could end its form part early.
  for (const std::string language : {"en\r\nX", "\x7f", "e\tn", "en\xc2\x85"}) {
    e = failure("local_stt_transcribe", args(language));
    EXPECT_EQ(e["code"], "INVALID") << language;
  }
  EXPECT_EQ(server.requests().size(), 0u) << "a refused call reached the server";

  Json nowhere = args();
  // An unusable address counts as a failed request, so its code is IO and not INVALID.
  nowhere["baseUrl"] = "not a url";
  e = failure("local_stt_transcribe", nowhere);
  EXPECT_EQ(e["code"], "IO");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("io error: local STT request failed: "));

  // These bytes are not valid UTF-8, so the call fails despite the 200 status.
  server.route("POST", "/inference", {StubResponse::text(200, "\xff\xfe")});
  e = failure("local_stt_transcribe", args());
  EXPECT_EQ(e["code"], "IO");
}

}  // namespace
}  // namespace bml
