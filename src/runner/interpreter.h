// Which interpreter a call runs, and how: the first candidate on the search path that lies in
// the system directories the sandbox shows and answers "--version" with status 0 (its answer
// kept per file until the file changes), the sandbox program that starts it, the user it runs
// as and what its environment takes from this process's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/app_error.h"
#include "runner/python_runner.h"

namespace bml::runner {

// What a call runs: the interpreter the probe found, the sandbox program that starts it, the
// user it runs as and what its environment takes from this process's. A spare started for
// another target is of no use.
struct Target {
  std::string interpreter;  // the candidate's name: "python3" or "python"
  std::string program;      // its resolved path
  std::string sandbox;
  std::optional<uid_t> run_as;
  std::string lang_env;
  bool operator==(const Target&) const = default;
};

// The target for the next call, found anew (the probe's answers are kept).
Result<Target> resolve(const RunnerOptions& options);

// A sandbox that could not be started, and why: the program is never run without it.
AppError sandbox_failure(const std::string& interpreter, const std::string& why);

}  // namespace bml::runner
