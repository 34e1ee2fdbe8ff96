/*
 * Builds an Io error from a caller-supplied errno value, so calls made after the failure cannot
 * change the message.
 */
#include "platform/linux/errno_error.h"

#include <cstring>
#include <string>

namespace bml::platform {

AppError errno_error(std::string_view what, const std::filesystem::path& path, int err) {
  return AppError::io(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace bml::platform
