/*
 * Turns a command table into a JSON description by walking its sorted entries and, within each,
 * the arguments in declared order.
 */
#include "commands/command_table_json.h"

namespace bml {

std::string_view arg_type_name(ArgType type) {
  // Without a default label, compilers can warn when a new enumerator has no case.
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::Boolean:
      return "boolean";
    case ArgType::Integer:
      return "integer";
    case ArgType::NumberArray:
      return "number_array";
    case ArgType::Object:
      return "object";
    case ArgType::Any:
      return "any";
  }
  return "any";  // unreachable: every enumerator is handled above
}

Json command_table_json(const CommandTable& table) {
  Json commands = Json::array();
  for (const CommandSpec* spec : table.entries()) {
    Json args = Json::array();
    for (const ArgSpec& arg : spec->args) {
      // The JSON library reads a braced list of string-and-value pairs as an object, so this
      // appends one object per argument.
      args.push_back(
          {{"name", arg.key}, {"type", arg_type_name(arg.type)}, {"required", arg.required}});
    }
    // Any mode other than Sync is written as "async", and an empty permission becomes null rather
    // than an empty string.
    commands.push_back({{"name", spec->name},
                        {"mode", spec->mode == CommandMode::Sync ? "sync" : "async"},
                        {"permission", spec->permission.empty() ? Json() : Json(spec->permission)},
                        {"args", std::move(args)}});
  }
  return Json{{"commands", std::move(commands)}};
}

}  // namespace bml
