// Where a download is saved, for every web view: the user's download folder (created when
// missing, never the home folder itself), the suggested name reduced to its last component,
// and a new unique name instead of replacing any existing file.
#pragma once

#include <filesystem>
#include <string_view>

namespace bml {

// The folder for downloads: `special_dir` (the desktop's configured download folder, may be
// empty) unless it is empty or the home folder itself, else <home>/Downloads.
std::filesystem::path download_folder(const std::filesystem::path& special_dir,
                                      const std::filesystem::path& home);

// The desktop's download folder for this user, by the rule above.
std::filesystem::path user_download_folder();

// A path in `folder` (created when missing) for `suggested` that names no existing file:
// "name.ext", then "name (1).ext", "name (2).ext", ...
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view suggested);

}  // namespace bml
