// The one translator from errno to an AppError: an Io error that names the failed step and
// the file, e.g. "cannot write /data/model.bin.part: No space left on device". Safe from any
// thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/app_error.h"

namespace bml::platform {

// "{what} {path}: {the system's text for err}", of kind Io.
AppError errno_error(std::string_view what, const std::filesystem::path& path, int err);

}  // namespace bml::platform
