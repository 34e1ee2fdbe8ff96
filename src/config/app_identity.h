// Who this program is: the application identifier (data directory name, Secret Service item
// service), the product name and the version. Constants only; safe from any thread.
#pragma once

#include <string_view>

#ifndef BML_VERSION
#error "BML_VERSION must be defined by the build"
#endif

namespace bml {

inline constexpr std::string_view kAppIdentifier = "app.brindlemark.lab";
inline constexpr std::string_view kProductName = "Brindlemark Lab";
inline constexpr std::string_view kVersion = BML_VERSION;

}  // namespace bml
