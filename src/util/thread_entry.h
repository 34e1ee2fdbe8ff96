// The edge of every thread the process starts. An exception that leaves a thread's function
// ends the whole process, so each entry runs its body through catch_escaped and reports what
// escaped through its own run (an error event, or the log when it has none). Safe from any
// thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bml {

// Runs `body`; the description of an exception that escapes it, or nullopt when none did.
template <typename Body>
std::optional<std::string> catch_escaped(Body&& body) {
  try {
    std::forward<Body>(body)();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("an exception of unknown type");
  }
}

// One line on standard error: "Brindlemark Lab: <where>: unexpected exception: <what>".
void log_escaped_exception(std::string_view where, std::string_view what) noexcept;

}  // namespace bml
