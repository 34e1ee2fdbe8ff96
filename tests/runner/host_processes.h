// What the host's /proc shows of processes a test started, read from outside any sandbox.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bml::runner::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Host processes whose command line contains `marker`.
inline int processes_with(const std::string& marker) {
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (slurp(e.path() / "cmdline").find(marker) != std::string::npos) ++found;
  }
  return found;
}

// The state letter of `pid` ('R', 'S', 'Z'...), or 0 when there is no such process.
inline char process_state(pid_t pid) {
  const std::string text = slurp("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

// Children of `parent`, running or not yet reaped.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  const std::string self = std::to_string(parent);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The command name is in parentheses and may hold spaces; what follows it does not.
    const std::string text = slurp(e.path() / "stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

inline std::vector<pid_t> children_of_this_process() {
  return children_of(::getpid());
}

inline bool is_bubblewrap(pid_t pid) {
  return slurp("/proc/" + std::to_string(pid) + "/comm") == "bwrap\n";
}

// The bubblewraps among them (beside each, its sandbox's socket maker).
inline std::vector<pid_t> bubblewraps_of_this_process() {
  std::vector<pid_t> found = children_of_this_process();
  std::erase_if(found, [](pid_t pid) { return !is_bubblewrap(pid); });
  return found;
}

// The socket makers among the children of `app`, a process that runs sandboxes and starts
// nothing else: those that are not bubblewrap.
inline std::vector<pid_t> socket_makers_of(pid_t app) {
  std::vector<pid_t> found = children_of(app);
  std::erase_if(found, is_bubblewrap);
  return found;
}

// A host process whose command line contains `marker`, waited for up to 60 s; 0 when none came.
inline pid_t await_process_with(const std::string& marker) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < guard) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (slurp(e.path() / "cmdline").find(marker) != std::string::npos) {
        return static_cast<pid_t>(std::stol(name));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The socket maker of the run one of whose processes has `marker` in its command line: this
// process's child in that run's network namespace that is not bubblewrap. Waits up to 60 s for
// the run; 0 when none was found.
inline pid_t socket_maker_of_run(const std::string& marker) {
  const pid_t shown = await_process_with(marker);
  std::error_code ec;
  const std::string net =
      shown == 0 ? std::string()
                 : std::filesystem::read_symlink(
                       std::filesystem::path("/proc") / std::to_string(shown) / "ns/net", ec)
                       .string();
  if (net.empty()) return 0;
  for (pid_t child : children_of_this_process()) {
    std::error_code ec;
    const auto dir = std::filesystem::path("/proc") / std::to_string(child);
    if (!is_bubblewrap(child) &&
        std::filesystem::read_symlink(dir / "ns/net", ec).string() == net) {
      return child;
    }
  }
  return 0;
}

}  // namespace bml::runner::testing
