// The desktop's registration of the app's URL scheme: a .desktop entry that starts this
// executable with the link, and the scheme's default-handler line in the user's
// mimeapps.list. Display-free, so it is tested on its own. Blocking file work; any thread.
#pragma once

#include <filesystem>

#include "base/app_error.h"

namespace bml {

// Writes "applications/brindlemark-lab.desktop" under `data_dir` and adds the scheme's line to
// "mimeapps.list" in `config_dir`, each only when it is not already as wanted. The user's list
// keeps every other byte and is replaced whole (a temporary file, synced, then renamed), so a
// failure at any step leaves it as it was; one that cannot be read is not written at all.
Status register_scheme_handler_files(const std::filesystem::path& data_dir,
                                     const std::filesystem::path& config_dir,
                                     const std::filesystem::path& executable);

}  // namespace bml
