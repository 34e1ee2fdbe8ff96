// A file written under a temporary name beside its destination and renamed over it only once
// it is whole and on disk, so a reader of the destination sees the old file or the new one,
// never a part. Until then the temporary file is removed when its holder goes: a failed write
// leaves nothing behind. Error texts come from platform::errno_error. Neither copied nor
// moved; one owner, so not thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "platform/unique_fd.h"

namespace bml::platform {

class ReplacementFile final {
 public:
  // Nothing is created until create() or create_unique().
  explicit ReplacementFile(std::filesystem::path destination);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Closes the file and removes it unless it was committed.
  ~ReplacementFile();

  // Creates the file as `path` exactly, private (0600); fails when something is there already
  // and never follows a link. Called at most once, like create_unique().
  Status create(std::string path);
  // Creates the file under a fresh name from mkstemp's `name_template` (ending in "XXXXXX"),
  // private (0600).
  Status create_unique(std::string name_template);

  bool created() const { return created_; }
  // The temporary file's name (once created) and descriptor (-1 before creation and after
  // commit).
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Appends all of `bytes`; the file must have been created.
  Status write(std::string_view bytes);
  // Gives the file `mode` before it takes the destination's place.
  Status set_mode(mode_t mode);
  // Syncs the file, closes it and renames it over the destination, syncing the directory
  // after, so the rename is durable too.
  Status commit();

 private:
  std::filesystem::path destination_;
  std::string path_;
  UniqueFd fd_;
  bool created_ = false;
  bool committed_ = false;
};

// Replaces the file at `destination` with `bytes` through a ReplacementFile beside it, so a
// failure at any step (a full disk, a short write, a kill) leaves the file as it was. A link at
// `destination` is followed: the file it names is replaced and the link stays. The new file
// keeps the old one's permission bits, or gets `mode` when there was none.
Status replace_file_contents(const std::filesystem::path& destination, std::string_view bytes,
                             mode_t mode);

}  // namespace bml::platform
