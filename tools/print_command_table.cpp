// Prints the native command table, the table of the events native code sends and the setting
// keys native code uses as JSON on stdout, for the web contract test. Test builds only. Usage:
// bml_command_table [output-file]
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>

#include "base/events.h"
#include "commands/command_table.h"
#include "commands/command_table_json.h"
#include "shell/shell_services.h"
#include "store/setting_keys.h"

namespace {

// Every group list the running application's dispatcher indexes; a host's own groups join
// here as one more entry.
bml::CommandGroups all_groups() {
  bml::CommandGroups groups;
  for (const bml::CommandGroups* list :
       {&bml::app_command_groups(), &bml::shell_service_groups()}) {
    groups.insert(groups.end(), list->begin(), list->end());
  }
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [output-file]\n", argv[0]);
    return 2;
  }
  // The table refuses a name declared twice (and ends the process) before anything is printed.
  const bml::CommandTable table(all_groups());
  bml::Json tables = bml::command_table_json(table);
  tables["events"] = bml::events::event_table_json();
  bml::Json settings = bml::Json::array();
  for (std::string_view key : bml::setting_keys::kSettings) settings.push_back(std::string(key));
  bml::Json secrets = bml::Json::array();
  for (std::string_view key : bml::setting_keys::kSecrets) secrets.push_back(std::string(key));
  bml::Json defaults = bml::Json::object();
  for (const auto& d : bml::setting_keys::kDefaults) {
    defaults[std::string(d.key)] = std::string(d.value);
  }
  tables["settingKeys"] = {{"settings", settings}, {"secrets", secrets}, {"defaults", defaults}};
  const std::string text = tables.dump(2) + "\n";
  if (argc == 1) {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
