// The page side of the native bridge, injected before any page script into the bridged
// windows only. It exposes window.__BML__ {label, invoke, listen} and receives events as
// arguments of deliver(), never as script text.
#pragma once

#include <string>
#include <string_view>

namespace bml {

// `label` is one of our own window labels; it is JSON-encoded into the script.
std::string bridge_script(std::string_view label);

// Name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "bml";

}  // namespace bml
