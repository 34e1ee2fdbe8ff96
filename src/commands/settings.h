// Command group: Plain settings and encrypted secrets.
#pragma once

#include <span>
#include <string_view>

#include "base/command.h"

namespace bml {
class EventSink;
}

namespace bml::commands {

// Tells every window that the plain row `key` now holds `value` ("settings:changed"), naming
// the writing window so that its own store, which applied the value already, skips the echo.
// Called by each native writer once its write has committed.
void emit_setting_changed(EventSink& sink, std::string_view window, std::string_view key,
                          std::string_view value);

// The entries of this group, declared beside their handlers.
std::span<const CommandSpec> settings_commands();

}  // namespace bml::commands
