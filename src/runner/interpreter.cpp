/*
 * Picks what a call runs by trying candidate names in order until one resolves to a file the
 * sandbox shows and that file exits with status 0 when asked for its version. Successful answers
 * are kept in a process-wide list under a mutex, so repeated calls cost a stat rather than a
 * process. The sandbox program is checked only after an interpreter is found, so a missing
 * interpreter is the error reported when both are absent.
 */
#include "runner/interpreter.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "runner/sandbox.h"

namespace bml::runner {

namespace {

// Interpreters that answered "--version" with status 0, known by their resolved path and the
// identity of the file there: a replaced or changed file is asked again.
struct ProbedFile {
  std::string path;
  dev_t dev;
  ino_t ino;
  off_t size;
  // The change time also catches a file rewritten in place whose modification time was then set
  // back.
  timespec mtime, ctime;
  bool same(const std::string& p, const struct stat& st) const {
    return p == path && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
           st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
  }
};
std::mutex probed_mutex;
std::vector<ProbedFile> probed;

// Only successes are remembered, so a file that failed is run again on the next call. The lock is
// not held while the child runs, so two threads may probe the same file at once.
bool answers_version(const std::string& name, const std::string& program) {
  struct stat st {};
  // Taken before the child starts: a file replaced during the probe is stored under its old
  // identity, so the next call asks again.
  if (::stat(program.c_str(), &st) != 0) return false;
  {
    std::lock_guard lock(probed_mutex);
    for (const auto& p : probed) {
      if (p.same(program, st)) return true;
    }
  }
  platform::ForkSpec spec;
  spec.program = program;
  spec.argv = {name, "--version"};
  const char* path = std::getenv("PATH");
  spec.env = {std::string("PATH=") + (path != nullptr ? path : "")};
  if (const char* home = std::getenv("HOME")) spec.env.push_back(std::string("HOME=") + home);
  auto pid = platform::fork_exec(spec);
  if (!pid.ok()) return false;
  // Left unreaped, the ended child keeps its process ID from being reused until the group has been
  // killed.
  platform::wait_ended_unreaped(*pid);
  platform::kill_group(*pid);  // nothing it started outlives the probe
  int status = platform::reap(*pid);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::lock_guard lock(probed_mutex);
  // Keeps one entry per path, also when two threads probed it together.
  std::erase_if(probed, [&](const ProbedFile& p) { return p.path == program; });
  probed.push_back({program, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim});
  return true;
}

// Returns the candidate's name and puts its path in `program`. Each name is looked up once: if the
// file found fails, the next name is tried.
std::optional<std::string> probe(const std::vector<std::string>& candidates,
                                 std::string_view search_path, std::string* program,
                                 std::string* elsewhere) {
  for (const auto& name : candidates) {
    // Only an interpreter the sandbox can see is of use; one elsewhere is only reported.
    auto found = platform::find_on_path(name, search_path, visible_in_sandbox, elsewhere);
    if (found && answers_version(name, *found)) {
      *program = *found;
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

AppError sandbox_failure(const std::string& interpreter, const std::string& why) {
  return AppError::launch("failed to start " + interpreter +
                          ": its sandbox could not be started (" + why +
                          "); generated code is never run outside the sandbox");
}

Result<Target> resolve(const RunnerOptions& options) {
  const char* env_path = std::getenv("PATH");
  // A search path that is set but empty is used as it is, without falling back to PATH.
  const std::string search_path =
      options.search_path ? *options.search_path : std::string(env_path != nullptr ? env_path : "");
  Target t;
  std::string elsewhere;
  auto interpreter = probe(options.candidates, search_path, &t.program, &elsewhere);
  if (!interpreter && !elsewhere.empty()) {
    return AppError::not_found(
        "The only Python interpreter found on PATH, " + elsewhere +
        ", lies outside the system directories that the code runner's sandbox shows. Install "
        "the system's Python (the python3 package) to let the app verify generated code before "
        "you type it.");
  }
  if (!interpreter) return AppError::not_found(std::string(kNoInterpreterText));
  t.interpreter = *interpreter;
  t.sandbox =
      options.test_sandbox_program ? *options.test_sandbox_program : std::string(kSandboxProgram);
  if (::access(t.sandbox.c_str(), X_OK) != 0) {
    return sandbox_failure(t.interpreter,
                           t.sandbox + " is missing; install the bubblewrap package");
  }
  if (::geteuid() == 0) t.run_as = kSandboxIdForRoot;
  const char* lang = std::getenv("LANG");
  // A LANG that is set but empty stays empty; only an unset one becomes C.UTF-8.
  t.lang_env = lang != nullptr ? lang : "C.UTF-8";
  return t;
}

}  // namespace bml::runner
