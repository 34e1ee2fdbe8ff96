#include "platform/session_bus.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace bml::platform {

namespace {

// A transport no D-Bus client knows: GLib and libdbus both fail on it without trying anything
// else (an empty address would still make libdbus autolaunch).
constexpr std::string_view kUnreachable = "disabled:";

// What missing_session_bus() said before the address was forbidden; set once, before any
// other thread starts.
std::string& forbidden_reason() {
  static std::string reason;
  return reason;
}

}  // namespace

std::optional<std::string> missing_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    if (address != kUnreachable) return std::nullopt;
    if (!forbidden_reason().empty()) return forbidden_reason();
    return "DBUS_SESSION_BUS_ADDRESS is " + std::string(kUnreachable);
  }
  // GLib takes the runtime directory's socket only when it is this user's.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && *runtime != '\0' &&
      ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_uid == ::geteuid()) {
    return std::nullopt;
  }
  return "DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus";
}

void forbid_session_bus_autolaunch() {
  auto missing = missing_session_bus();
  if (!missing) return;
  forbidden_reason() = *missing;
  // The accessibility bridge asks the session bus for the accessibility bus too, so it now
  // fails at once (quietly) unless the display names that bus itself.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(kUnreachable).c_str(), 1);
}

}  // namespace bml::platform
