/*
 * Converts bytes to base64 text and back, both directions working from one alphabet string, so
 * they cannot disagree about a symbol. The encoder turns three bytes at a time into four symbols;
 * the decoder collects six bits per symbol and hands out a byte whenever eight are there. Refused
 * input comes back as an error text, not as an exception.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace bml {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> r{};
  // "=" keeps -1 as well, which is how the decoder catches padding in the wrong place.
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i)
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}

constexpr auto kReverse = make_reverse();

Base64Result fail(std::string why) {
  return {std::nullopt, std::move(why)};
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Sized once and written by index: audio appends encode a few kilobytes every 60 ms.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "Ma" gives "TWE=", and "M" alone gives "TQ==".
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    if (rest == 2) *o = kAlphabet[v >> 6 & 63];  // the padding "=" stays after it
  }
  return out;
}

Base64Result base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail("invalid base64 length " + std::to_string(text.size()));
  }
  // At most two "=" are taken as padding; in "A===" the one at offset 1 is left in the data and
  // refused there.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_len = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const std::int8_t v = kReverse[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      return fail(text[i] == '=' ? "invalid base64 padding at offset " + std::to_string(i)
                                 : "invalid base64 symbol at offset " + std::to_string(i));
    }
    // Old bits may shift out at the top: no more than 12 are pending at a time.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Whatever bits remain belong to no byte; a canonical encoder writes them as zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "TR==" ends here: 4 bits remain and they are 0001, while "TQ==" leaves 0000 and decodes to
    // "M".
    return fail("invalid base64 trailing bits at offset " + std::to_string(data_len - 1));
  }
  return {std::move(out), {}};
}

}  // namespace bml
