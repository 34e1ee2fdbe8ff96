// One sandbox process and the call it runs: bubblewrap started for a target (runner/
// interpreter.h) with the runner's limits, waiting for its program until a call releases it,
// then driven to its end or its time limit with stdin fed and both outputs drained.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "platform/unique_fd.h"
#include "runner/interpreter.h"
#include "runner/python_runner.h"
#include "runner/socket_maker.h"

namespace bml::runner {

using Clock = std::chrono::steady_clock;

// CPU seconds for a time limit: its whole seconds and one more.
std::uint64_t cpu_seconds_for(std::uint64_t limit_ms);

// A spare does not know its call's time limit yet: it gets the largest, lowered when taken.
inline const std::uint64_t kSpareCpuSeconds = cpu_seconds_for(kMaxTimeoutMs);

// A sandbox started for a target and waiting for its program. Started for its call, its
// namespaces and most of its mounts are set up and its task limit is set, but nothing runs in
// it. Started ahead of a call (a spare), its setup is done and its starter waits: the
// interpreter itself, started with nothing of any call, which takes the call's CPU limit and
// program, writes main.py and executes the interpreter anew on it, so that the program starts
// in a fresh interpreter exactly as in a sandbox of its own. Destroying it ends and reaps
// everything it started (through its init, whose end ends the whole PID namespace and with it
// the run directory's tmpfs).
struct Sandbox {
  explicit Sandbox(Target t);
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  // Kills the init, then bubblewrap's group, reaps bubblewrap and waits for the init's end.
  void end();

  // Whether bubblewrap, its init and its starter are all still there and none is stopped: a
  // stopped sandbox would hold its call until the time limit.
  bool usable() const;

  // Ends the sandbox and reports its setup as failed, in bubblewrap's words.
  AppError setup_failed();

  const Target target;
  const std::string run_dir;  // its path inside the sandbox
  pid_t pid = -1;             // bubblewrap
  pid_t init_pid = -1;
  std::uint64_t cpu_seconds = 0;
  platform::UniqueFd init_fd;  // its init, the parent of the interpreter inside
  platform::UniqueFd exit_fd;  // bubblewrap's pidfd: wakes the run loop the moment it ends
  platform::UniqueFd stdin_w, out_r, err_r;
  platform::UniqueFd program_w;       // main.py, read by bubblewrap or the starter
  platform::UniqueFd gate_w, gate_r;  // the byte that lets bubblewrap start the interpreter
  // A spare's starter: its ready pipe (a byte once it waits for its call, '!' when it failed
  // before the program started), its process (the interpreter once it has started the
  // program; in a sandbox of the call's own, the interpreter as looked up at the time limit).
  platform::UniqueFd starter_r, starter_fd;
  pid_t starter_pid = -1;
  SocketMaker maker;          // the sandbox's AF_UNIX sockets' maker, reaped by end()
  std::optional<int> status;  // bubblewrap's, once reaped
};

// Starts bubblewrap for `target` and waits until its init is known and limited. Fails with
// bubblewrap's own reason when its setup fails; nothing of it is left then.
Result<std::unique_ptr<Sandbox>> start_sandbox(const Target& target, std::uint64_t cpu_seconds);

// Whether a spare's starter was found in the kernel's list of its init's children; a kernel
// without such lists can never have a spare.
enum class StarterLookup { kFound, kNotFound, kNoChildrenList };

// Starts a spare for `target`: a sandbox with the largest CPU limit whose starter waits for
// its call, found in the list of its init's children under `proc_dir` (/proc but in tests).
// Fails when it cannot get that far within `guard`, or `cancel` (a descriptor) is readable
// first; nothing of it is left then. `lookup`, when given, says how the starter was looked for
// once the starter waited.
Result<std::unique_ptr<Sandbox>> start_spare_sandbox(const Target& target,
                                                     std::chrono::milliseconds guard, int cancel,
                                                     const std::string& proc_dir = "/proc",
                                                     StarterLookup* lookup = nullptr);

// Gives a waiting sandbox its CPU limit and its program and lets it start the program.
Status release(Sandbox& sb, const PythonRunRequest& request);

// Runs the released sandbox's program to its end or its time limit, counted from `start`,
// feeding its stdin and draining both outputs; ends the sandbox. `never_started`, when given,
// is set when bubblewrap ended before it took the gate's byte, or a starter failed before it
// started the program.
Result<PythonRunResult> drive(Sandbox& sb, const PythonRunRequest& request, Clock::time_point start,
                              bool* never_started = nullptr);

// One call in a sandbox started for it.
Result<PythonRunResult> run_cold(const Target& target, const PythonRunRequest& request,
                                 Clock::time_point start);

}  // namespace bml::runner
