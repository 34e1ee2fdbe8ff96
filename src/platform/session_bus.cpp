#include "platform/session_bus.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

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

constexpr std::string_view kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";

// What the address was before it was forbidden (nullopt: unset); set with forbidden_reason().
std::optional<std::string>& address_before_forbidding() {
  static std::optional<std::string> address;
  return address;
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
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    address_before_forbidding() = address;
  }
  // The accessibility bridge asks the session bus for the accessibility bus too, so it now
  // fails at once (quietly) unless the display names that bus itself.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(kUnreachable).c_str(), 1);
}

std::optional<std::string> started_bus_address() {
  if (!forbidden_reason().empty()) return address_before_forbidding();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return std::nullopt;
  return std::string(address);
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with(kAddressVariable) && entry.size() > kAddressVariable.size() &&
        entry[kAddressVariable.size()] == '=') {
      continue;
    }
    env.emplace_back(entry);
  }
  if (auto address = started_bus_address()) {
    env.push_back(std::string(kAddressVariable) + "=" + *address);
  }
  return env;
}

}  // namespace bml::platform
