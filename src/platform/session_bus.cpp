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

// The variables this process changed for itself alone, with their values at its start; filled
// before any other thread starts, read only afterwards.
std::vector<std::pair<std::string, std::optional<std::string>>>& own_variables() {
  static std::vector<std::pair<std::string, std::optional<std::string>>> variables;
  return variables;
}

// The value `name` had at the start, where this process changed it for itself.
const std::optional<std::string>* value_at_start(std::string_view name) {
  for (const auto& [own, at_start] : own_variables()) {
    if (own == name) return &at_start;
  }
  return nullptr;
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
  set_for_this_process(std::string(kAddressVariable), std::string(kUnreachable));
}

void set_for_this_process(const std::string& name, const std::string& value) {
  if (value_at_start(name) == nullptr) {
    const char* now = std::getenv(name.c_str());
    own_variables().emplace_back(name,
                                 now != nullptr ? std::optional<std::string>(now) : std::nullopt);
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::pair<std::string, std::optional<std::string>>> started_values() {
  return own_variables();
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && value_at_start(entry.substr(0, equals)) != nullptr) {
      continue;
    }
    env.emplace_back(entry);
  }
  for (const auto& [name, at_start] : own_variables()) {
    if (at_start) env.push_back(name + "=" + *at_start);
  }
  return env;
}

}  // namespace bml::platform
