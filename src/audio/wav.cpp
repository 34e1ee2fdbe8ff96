/*
 * Turns mono float samples into a complete WAV file held in one string: a 44-byte header, then
 * 16-bit little-endian samples. Length and rate are checked first, because the header stores the
 * values derived from them in 32-bit fields.
 */
#include "audio/wav.h"

#include <cmath>
#include <limits>

namespace bml::audio {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

Result<std::string> encode_wav(std::span<const float> samples, std::uint32_t sample_rate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t data_bytes = 2 * static_cast<std::uint64_t>(samples.size());
  if (data_bytes + 36 > kMax) return AppError::io("audio chunk too long for a WAV file");
  // Keeps the byte rate written below, sample_rate * 2, from wrapping.
  if (static_cast<std::uint64_t>(sample_rate) * 2 > kMax) {
    return AppError::io("sample rate too high for a WAV file");
  }
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes. Three samples give 6 data bytes, a RIFF size
  // of 42 and a file of 50 bytes.
  put_u32(out, static_cast<std::uint32_t>(36 + data_bytes));
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, static_cast<std::uint32_t>(data_bytes));
  // Written in place: a chunk can hold millions of samples.
  out.resize(44 + data_bytes);
  char* p = out.data() + 44;
  for (float s : samples) {
    std::int16_t v = 0;
    if (!std::isnan(s)) {
      const float c = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
      // Both signs scale by 32767, so -1.0 becomes -32767, whereas encode_pcm16 gives -32768.
      v = static_cast<std::int16_t>(c * 32767.0f);  // conversion truncates toward zero
    }
    const auto u = static_cast<std::uint16_t>(v);
    *p++ = static_cast<char>(u & 0xff);
    *p++ = static_cast<char>(u >> 8);
  }
  return out;
}

}  // namespace bml::audio
