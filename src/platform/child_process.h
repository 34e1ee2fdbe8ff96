// A child process started from an argv (never through a shell) in a process group of its own,
// so a kill reaches everything it started. It inherits no descriptor of the parent beyond its
// three standard streams. Not thread-safe: the owner (a locked AppState slot)
// serialises use. The destructor kills and reaps a child that is still running.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"

namespace bml::platform {

class ChildProcess final {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program; looked up on PATH when bare
    // Standard output and error both go here (truncated first); /dev/null when unset.
    std::optional<std::filesystem::path> output_file;
    // Set: standard output goes to /dev/null and standard error to this open descriptor
    // (-1: the parent's own standard error); `output_file` is then unused. The caller keeps
    // ownership of the descriptor.
    std::optional<int> error_fd;
    // Standard input is the parent's own instead of /dev/null.
    bool inherit_stdin = false;
  };

  // Fails with Io carrying the system's text when the program cannot be started.
  static Result<std::unique_ptr<ChildProcess>> spawn(const Options& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True while the child has not been seen to exit; reaps it when it has.
  bool running();
  // SIGKILL to the child's group unless it is known to have exited.
  void kill();
  // Blocks until the child has exited and been reaped; returns the raw wait status.
  int wait();
  std::optional<int> exit_status() const { return status_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

}  // namespace bml::platform
