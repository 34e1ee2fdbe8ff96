#include "commands/runner.h"
#include "commands/group.h"

namespace bml::commands {

namespace {

Result<Json> run_python(CommandContext&, const Args&) {
  return not_available_yet();
}

using namespace decl;

constexpr ArgSpec kPython[] = {
    {"code", Text, kReq}, {"stdin", Text, kOpt}, {"timeoutMs", Integer, kOpt}};

constexpr CommandSpec kCommands[] = {
    {"run_python", kAsync, kPython, kNoState, run_python},
};

}  // namespace

std::span<const CommandSpec> runner_commands() {
  return kCommands;
}

}  // namespace bml::commands
