#include "shell/process_end.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bml {

namespace {

// Reaps exited children until none is left (true) or `wait` has passed (false).
bool reap_children(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0 && errno == ECHILD) return true;
    if (reaped > 0) continue;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

void signal_children(int sig) {
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) ::kill(static_cast<pid_t>(std::stol(name)), sig);
  }
}

}  // namespace

void end_child_processes() {
  std::fflush(nullptr);
  // Asked rather than cut off: closing their sockets under the engine's own threads would
  // only make those threads complain on the way out.
  using std::chrono::milliseconds;
  signal_children(SIGTERM);
  if (!reap_children(milliseconds(1000))) {
    signal_children(SIGKILL);
    reap_children(milliseconds(1000));
  }
}

}  // namespace bml
