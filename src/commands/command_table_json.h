// The command table as JSON, for the tests that keep the web facade and the native table in
// step: {"commands":[{name, mode, permission, args:[{name, type, required}]}]}, sorted by name.
// Describes declarations only; no handler runs.
#pragma once

#include <string_view>

#include "base/args.h"
#include "base/json.h"
#include "commands/command_table.h"

namespace bml {

// The snake_case name of an argument type ("text", "number_array", ...).
std::string_view arg_type_name(ArgType type);

// Every entry of `table` in name order; `permission` is null for commands every bridged window
// may call.
Json command_table_json(const CommandTable& table);

}  // namespace bml
