/*
 * Unpacks an embedded file in one call, into a buffer of exactly raw_size bytes.
 */
#include "shell/embedded_files.h"

#include <brotli/decode.h>

namespace bml {

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(file.size, file.data, &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  // Success alone is not enough: a shorter result would leave trailing zero bytes.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.raw_size) {
    return AppError::io("embedded file is damaged: " + std::string(file.key));
  }
  return out;
}

}  // namespace bml
