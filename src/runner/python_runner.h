// Runs a generated Python program inside the bubblewrap sandbox (runner/sandbox.h): a private
// run directory holding main.py on a size-limited tmpfs of the sandbox's own, a scrubbed
// environment, resource limits and a limit on its tasks that together bound its memory, a
// system-call filter and a session keyring of its own, its own session and PID namespace, and
// both output pipes drained while it runs. What met a bound of the whole call (the task limit,
// the file-size limit, the run directory or /dev/shm full, memory exhausted) is said at the end
// of its error output, and so is an output that was not UTF-8 (each invalid sequence is shown
// as U+FFFD). Its output is buffered, as on the host. At its time limit the program is
// interrupted as Ctrl-C would interrupt it (SIGINT: KeyboardInterrupt in its main thread, with
// its traceback on stderr), so that the interpreter writes out what it printed on its way out;
// one that has not ended kInterruptGraceMs later (it ignored or caught the interrupt, or is
// stuck where none reaches it) is killed, and what it held back is lost.
// Everything the program starts ends with the call. The program never runs outside the
// sandbox: when it cannot be set up the call fails and says why. Blocks the calling thread for
// the whole run (a worker of its own lane, never the GTK main thread). Calls are independent
// and may run concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/json.h"

namespace bml::runner {

inline constexpr std::uint64_t kDefaultTimeoutMs = 10000;
inline constexpr std::uint64_t kMaxTimeoutMs = 30000;
// How long an interrupted program may take to end before it is killed.
inline constexpr std::uint64_t kInterruptGraceMs = 500;
inline constexpr std::size_t kOutputLimit = 32768;
inline constexpr std::string_view kTruncationMarker = "\n\u2026 (output truncated)";
inline constexpr std::string_view kNoInterpreterText =
    "No Python interpreter found on PATH. Install Python (or add it to PATH) to let the app "
    "verify generated code before you type it.";

struct PythonRunRequest {
  std::string code;
  std::optional<std::string> stdin_text;  // piped to the program's standard input
  std::optional<std::uint64_t> timeout_ms;
};

struct PythonRunResult {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int> exit_code;  // none after a signal or a time-out
  bool timed_out = false;
  std::uint64_t duration_ms = 0;
  std::string interpreter;  // "python3" or "python"
};

struct RunnerOptions {
  // Directories searched for the interpreter; the application's PATH when unset. Only an
  // interpreter that resolves into the system directories the sandbox shows is taken.
  std::optional<std::string> search_path;
  std::vector<std::string> candidates = {"python3", "python"};
  // Tests only: the program started in place of kSandboxProgram, to show how a sandbox that
  // cannot start is reported.
  std::optional<std::string> test_sandbox_program;
  // Tests only: where a spare's starter is looked up in the kernel's lists of children, in
  // place of /proc; a folder without them stands for a kernel that keeps none.
  std::optional<std::string> test_proc_dir;
};

// The time limit a request gets: 10 s when absent, at most 30 s (0 allowed).
std::uint64_t effective_timeout_ms(std::optional<std::uint64_t> requested);

// Text of at most kOutputLimit bytes stays whole; a longer one is cut to its longest prefix on
// a character boundary within the limit and the marker is appended. `text` is valid UTF-8.
std::string truncate_output(std::string text);

// One call, in a sandbox started for it. NotFound when no candidate answers "--version" with
// status 0 (or the only ones lie outside the system directories); Launch when the interpreter
// or its sandbox cannot be started; Io when the pipes cannot be made or waiting fails. A
// failing program is an ordinary result. An exit status from 129 to
// 192 reads as death by the signal it encodes (the sandbox reports a signal as 128 + its
// number), so it has no exitCode.
Result<PythonRunResult> run_python(const PythonRunRequest& request,
                                   const RunnerOptions& options = {});

// Runs calls as run_python() does, and keeps one sandbox set up ahead of the next call: its
// namespaces, mounts, task limit and the start of bubblewrap's own processes are a large share
// of a short call, and nothing of them depends on the request. After each call a thread of the
// runner's own starts the next one, whose starter (runner/starter.h) waits with nothing
// of any call until a call gives it its program, which then starts in a fresh interpreter as
// in a sandbox of its own; a call that finds none ready (the first, or one beside another)
// starts its own, and one whose spare no longer answers starts its own instead. The spare's
// processes belong to that thread, so they end with the runner (and with the process) like a
// call's.
class PythonRunner {
 public:
  explicit PythonRunner(RunnerOptions options = {});
  ~PythonRunner();  // shut_down()
  PythonRunner(const PythonRunner&) = delete;
  PythonRunner& operator=(const PythonRunner&) = delete;

  Result<PythonRunResult> run(const PythonRunRequest& request);

  // Ends the spare and starts no other; later calls start their own. A call running in a spare
  // ends with it (the spare's processes belong to the runner's thread): for the exit only.
  void shut_down();

  // Waits, at most `guard`, while a spare is being started (until its starter waits); whether
  // one is ready.
  bool await_spare(std::chrono::milliseconds guard);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For the exit, after every runner's shut_down(): kills every sandbox of this process that is
// still there, calls' and spares', starting or running, with their socket makers, and lets no
// other start, so that none outlives the process. It does not wait for them; their calls end as
// killed.
void end_sandboxes_for_exit();

// {stdout, stderr, exitCode, timedOut, durationMs, interpreter}, in that order.
Json to_json(const PythonRunResult& result);

}  // namespace bml::runner
