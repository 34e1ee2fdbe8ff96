// The command table: the entries of every command group, indexed by exact name. The
// application's own 49 commands come from the groups in commands/; a host may add further
// groups (the shell's services) when it builds its dispatcher's table.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/command.h"

namespace bml {

using CommandGroups = std::vector<std::span<const CommandSpec>>;

// The first name that occurs twice across `groups`, or nullopt.
std::optional<std::string_view> duplicate_command_name(const CommandGroups& groups);

// An immutable index over the entries of some groups; the entries are not copied and must
// outlive the table (group tables are static). Safe to read from any thread.
class CommandTable {
 public:
  // A name declared twice is a broken invariant: the message goes to stderr and the process
  // aborts, so it shows at start-up, when the dispatcher builds its table.
  explicit CommandTable(const CommandGroups& groups);

  // Exact, case-sensitive lookup; no allocation. Null for an unknown name.
  const CommandSpec* find(std::string_view name) const;
  // Every entry, sorted by name.
  std::span<const CommandSpec* const> entries() const { return by_name_; }

 private:
  std::vector<const CommandSpec*> by_name_;
};

// The application's own command groups, in a fixed order.
const CommandGroups& app_command_groups();

// The table of the application's own commands (built on first use).
const CommandTable& app_command_table();

// Lookup in the application's own table.
const CommandSpec* find_command(std::string_view name);

}  // namespace bml
