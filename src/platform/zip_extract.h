// Safe extraction of a ZIP archive (libzip) into a fresh directory. Every entry is created
// relative to the target directory one component at a time without following links, so
// nothing can land outside it: absolute names, ".." components, backslashes and links that are
// absolute or lead outside are refused; links are created last; files are 0755 when the
// archive marks them executable and 0644 otherwise; the entry count and the bytes written are
// capped ("the archive unpacks to more than {cap}"). Blocking; shares no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bml::platform {

struct ZipLimits {
  std::uint64_t max_entries = 65'536;
  std::uint64_t max_total_bytes = 8ull << 30;  // decompressed, all entries together
};

struct ZipFailure {
  enum class Stage {
    Open,     // the file cannot be opened or read: `text` is the system's
    NotZip,   // not a ZIP archive: `text` is the reader's
    Extract,  // an entry is refused or cannot be written
  };
  Stage stage;
  std::string text;
};

// Extracts `archive` into `target`, which must not exist yet (it is created 0755). On failure
// what was written stays in `target` for the caller to remove.
std::optional<ZipFailure> extract_zip(const std::filesystem::path& archive,
                                      const std::filesystem::path& target,
                                      const ZipLimits& limits = {});

}  // namespace bml::platform
