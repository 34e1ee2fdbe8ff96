/*
 * Gathers the entries of the command groups into one index sorted by name and looks commands up in
 * it by binary search. The sorting serves both purposes: equal names become neighbours, so one
 * pass finds duplicates, and lookups need no second structure. The application's own groups and
 * table are built once, on first use, and shared afterwards.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "commands/account.h"
#include "commands/app.h"
#include "commands/assistant.h"
#include "commands/audio.h"
#include "commands/auth.h"
#include "commands/browser.h"
#include "commands/database.h"
#include "commands/entities.h"
#include "commands/launcher.h"
#include "commands/local_stt.h"
#include "commands/proxy.h"
#include "commands/runner.h"
#include "commands/screen.h"
#include "commands/secrets.h"
#include "commands/settings.h"

namespace bml {

namespace {

// Takes the address of each entry in the group's own array, not of a copy, so the pointers stay
// good after the spans are gone.
std::vector<const CommandSpec*> sorted_entries(const CommandGroups& groups) {
  std::vector<const CommandSpec*> out;
  for (const auto& group : groups) {
    for (const auto& spec : group) out.push_back(&spec);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CommandSpec* a, const CommandSpec* b) { return a->name < b->name; });
  return out;
}

// Needs sorted input, since it compares neighbours only: for a, b, b it returns b at i = 2.
// Starting at 1 makes empty and single-entry lists return nullopt.
std::optional<std::string_view> first_duplicate(const std::vector<const CommandSpec*>& sorted) {
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i - 1]->name == sorted[i]->name) return sorted[i]->name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> duplicate_command_name(const CommandGroups& groups) {
  return first_duplicate(sorted_entries(groups));
}

CommandTable::CommandTable(const CommandGroups& groups) : by_name_(sorted_entries(groups)) {
  if (auto name = first_duplicate(by_name_)) {
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "command registered twice: %.*s\n", static_cast<int>(name->size()),
                 name->data());
    std::abort();
  }
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [](const CommandSpec* s, std::string_view n) { return s->name < n; });
  // lower_bound gives the first name not less than the one asked for, which may merely be the next
  // one. Among the audio entries "audio_st" lands on "audio_start", so equality is checked as
  // well.
  if (it == by_name_.end() || (*it)->name != name) return nullptr;
  return *it;
}

const CommandGroups& app_command_groups() {
  // One group per commands/<group>.cpp, each file named after the family of its commands.
  static const CommandGroups groups = {
      commands::account_commands(),   commands::app_commands(),      commands::assistant_commands(),
      commands::audio_commands(),     commands::auth_commands(),     commands::browser_commands(),
      commands::database_commands(),  commands::entities_commands(), commands::launcher_commands(),
      commands::local_stt_commands(), commands::proxy_commands(),    commands::runner_commands(),
      commands::screen_commands(),    commands::secrets_commands(),  commands::settings_commands(),
  };
  return groups;
}

const CommandTable& app_command_table() {
  // A function-local static is initialized once even when several threads arrive together. A
  // duplicate name aborts at that first call.
  static const CommandTable table(app_command_groups());
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  return app_command_table().find(name);
}

}  // namespace bml
