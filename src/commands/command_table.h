// The fixed table of the 49 named commands the pages may call.
#pragma once

#include <span>
#include <string_view>

#include "commands/command.h"

namespace bml {

std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; no allocation. Null for an unknown name.
const CommandSpec* find_command(std::string_view name);

}  // namespace bml
