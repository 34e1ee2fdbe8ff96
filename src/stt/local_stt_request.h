// One transcription request to the local speech-to-text server: a speech chunk posted as a
// byte-exact multipart body to `/inference`, the transcript read from the answer. Blocking
// (at most 120 s); shares no state, so calls may run side by side on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace bml::stt {

inline constexpr std::string_view kSttBoundary = "brindlemarklabFormBoundary7e3aZ";

// The request body: the `response_format` part, the `language` part when `language` is given,
// not empty and not exactly "auto", the `file` part holding `wav`, the closing delimiter.
std::string stt_multipart_body(std::string_view wav, const std::optional<std::string>& language);

// Scheme, host and port of `base_url` (white space and trailing "/" removed, any path
// dropped) followed by "/inference"; a text without "://" is kept whole.
std::string stt_inference_url(std::string_view base_url);

// The transcript of an answer body: a string "text" member, else a string "transcription"
// member, else empty for any other JSON value, else (not JSON, or null) the body itself;
// trimmed of Unicode white space.
std::string stt_transcript_from_body(std::string_view body);

// Decodes `wav_base64` (Invalid "bad audio: ..."), refuses a `language` holding control
// characters (Invalid), posts the chunk and returns its transcript. Io "local STT request
// failed: ..." for a transport failure or a status of 400 or more; Io for a body that is not
// UTF-8.
Result<std::string> transcribe_local(std::string_view base_url, std::string_view wav_base64,
                                     const std::optional<std::string>& language);

}  // namespace bml::stt
