/*
 * Sends a base64 WAV recording to a speech-to-text server over HTTP and returns the transcript as
 * trimmed text. transcribe_local drives the work: it decodes the audio and checks the language
 * before any network use, builds the address and the multipart body, runs one blocking libcurl
 * transfer, and accepts the answer only after the transfer result, HTTP status and UTF-8 checks
 * pass. The request header and the body must use the same boundary constant.
 */
#include "stt/local_stt_request.h"

#include <curl/curl.h>

#include <memory>

#include "base/json.h"
#include "service/curl_easy.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace bml::stt {

namespace {

constexpr std::string_view kCrlf = "\r\n";

// Name and value go in unescaped, so a caller must first rule out line breaks in them;
// transcribe_local does this for the language.
void write_multipart_field(std::string& out, std::string_view name, std::string_view value) {
  out.append("--").append(kSttBoundary).append(kCrlf);
  out.append("Content-Disposition: form-data; name=\"").append(name).append("\"").append(kCrlf);
  out.append(kCrlf).append(value).append(kCrlf);
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// `text` is valid UTF-8.
std::string trim_unicode(std::string_view text) {
  // begin equal to the size means no visible character was found yet, and end moves just past the
  // latest one. For " a b " begin stops at 1 and end at 4, giving "a b"; all-blank text leaves end
  // at 0 and yields an empty string.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (!is_unicode_white_space(utf8_next(text, pos))) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

// Control characters would end the language part early and start parts of their own.
bool has_control_character(std::string_view text) {
  // Malformed text counts as a control character, since the decoding loop below needs valid UTF-8.
  if (!is_valid_utf8(text)) return true;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl may deliver the answer in several pieces; returning any count other than the one
// received would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

AppError request_failed(std::string_view why) {
  return AppError::io("local STT request failed: " + std::string(why));
}

}  // namespace

std::string stt_multipart_body(std::string_view wav, const std::optional<std::string>& language) {
  std::string out;
  out.reserve(wav.size() + 512);
  write_multipart_field(out, "response_format", "json");
  if (language && !language->empty() && *language != "auto") {
    write_multipart_field(out, "language", *language);
  }
  out.append("--").append(kSttBoundary).append(kCrlf);
  out.append("Content-Disposition: form-data; name=\"file\"; filename=\"chunk.wav\"").append(kCrlf);
  out.append("Content-Type: audio/wav").append(kCrlf).append(kCrlf);
  out.append(wav).append(kCrlf);
  out.append("--").append(kSttBoundary).append("--").append(kCrlf);
  return out;
}

std::string stt_inference_url(std::string_view base_url) {
  // The string must outlive the view taken of it below. Invalid UTF-8 gets the ASCII trim because
  // trim_unicode requires valid input.
  const std::string trimmed =
      is_valid_utf8(base_url) ? trim_unicode(base_url) : std::string(trim_ascii(base_url));
  std::string_view url = trimmed;
  while (url.ends_with('/')) url.remove_suffix(1);
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    const auto path = url.find('/', scheme + 3);
    if (path != std::string_view::npos) url = url.substr(0, path);
  }
  return std::string(url) + "/inference";
}

std::string stt_transcript_from_body(std::string_view body) {
  const Json value = Json::parse(body, nullptr, false);
  // Text that does not parse as JSON is itself the transcript. Other JSON, null aside, gives an
  // empty string unless "text" or, failing that, "transcription" holds a string.
  if (!value.is_discarded() && !value.is_null()) {
    if (value.is_object()) {
      for (const char* key : {"text", "transcription"}) {
        if (auto it = value.find(key); it != value.end() && it->is_string()) {
          return trim_unicode(it->get<std::string>());
        }
      }
    }
    return {};
  }
  return trim_unicode(body);
}

Result<std::string> transcribe_local(std::string_view base_url, std::string_view wav_base64,
                                     const std::optional<std::string>& language) {
  auto wav = base64_decode(wav_base64);
  if (!wav.bytes) return AppError::invalid("bad audio: " + wav.error);
  if (language && has_control_character(*language)) {
    return AppError::invalid("the language must not hold control characters");
  }
  const std::string url = stt_inference_url(base_url);
  const std::string body = stt_multipart_body(*wav.bytes, language);
  // c_str() would end the address at an embedded NUL and libcurl would contact a different URL.
  if (url.find('\0') != std::string::npos) return request_failed("not a valid URL");

  const service::CurlEasy easy = service::new_curl_easy();
  if (!easy) std::abort();  // out of memory
  CURL* c = easy.get();
  std::unique_ptr<curl_slist, CurlListFree> headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) std::abort();  // out of memory
    (void)headers.release();
    // Appending to a non-empty list returns the same head, so ownership is released first;
    // otherwise reset would free the list it is about to keep.
    headers.reset(next);
  };
  add("Content-Type: multipart/form-data; boundary=" + std::string(kSttBoundary));
  // libcurl's own defaults: the server gets only Host, Content-Type and Content-Length.
  add("Expect:");
  add("Accept:");
  std::string answer;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer, so body must live until the transfer ends. The explicit
  // size is needed because WAV data can contain zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 120'000L);
  // Loopback hosts are reached directly even when the environment names a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.0/8,::1,localhost");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return request_failed(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl reports a completed HTTP error response as success by default, so the status needs its
  // own check.
  if (status >= 400) {
    return request_failed("HTTP status " + std::to_string(status) + " for url (" + url + ")");
  }
  if (auto bad = utf8_error(answer)) return AppError::io("the answer is not UTF-8 text: " + *bad);
  return stt_transcript_from_body(answer);
}

}  // namespace bml::stt
