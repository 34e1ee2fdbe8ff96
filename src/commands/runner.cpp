#include "commands/runner.h"
#include "commands/group.h"

#include "base/app_handle.h"
#include "runner/python_runner.h"

namespace bml::commands {

namespace {

Result<Json> run_python(CommandContext& ctx, const Args& args) {
  runner::PythonRunRequest request{args.text("code"), args.opt_text("stdin"),
                                   args.opt_integer("timeoutMs")};
  runner::PythonRunner* runner = ctx.app.service<runner::PythonRunner>();
  auto result = runner != nullptr ? runner->run(request) : runner::run_python(request);
  if (!result.ok()) return result.error();
  return runner::to_json(*result);
}

using namespace decl;

constexpr ArgSpec kPython[] = {
    {"code", Text, kReq}, {"stdin", Text, kOpt}, {"timeoutMs", Integer, kOpt}};

constexpr CommandSpec kCommands[] = {
    // A run holds its worker for up to the largest time limit.
    {"run_python", kAsync, kPython, kNoState, run_python, kNoPermission, kLongLane},
};

}  // namespace

std::span<const CommandSpec> runner_commands() {
  return kCommands;
}

}  // namespace bml::commands
