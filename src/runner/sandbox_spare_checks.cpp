// The spare's checks: whether a sandbox started ahead of its call is still whole and running,
// and where its starter is.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"
#include "platform/pidfd.h"
#include "runner/sandbox_internal.h"

namespace bml::runner {

namespace {

using platform::UniqueFd;

// Whether `pid` is stopped (by a signal or a tracer), from /proc; false when it is gone.
bool is_stopped(pid_t pid) {
  const std::string fields = stat_fields(pid);
  return fields.size() > 1 && fields[0] == ' ' && (fields[1] == 'T' || fields[1] == 't');
}

}  // namespace

std::string stat_fields(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  char buf[1024];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return {};
  // The command name is in parentheses and may hold anything; the fields follow the last one.
  const std::string text(buf, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  return close == std::string::npos ? std::string() : text.substr(close + 1);
}

pid_t parent_of(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  char buf[2048];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* ppid = std::strstr(buf, "\nPPid:");
  return ppid != nullptr ? static_cast<pid_t>(std::strtol(ppid + 6, nullptr, 10)) : -1;
}

StarterLookup find_starter(Sandbox& sb, const std::string& proc_dir) {
  const std::string children = proc_dir + "/" + std::to_string(sb.init_pid) + "/task/" +
                               std::to_string(sb.init_pid) + "/children";
  UniqueFd list(::open(children.c_str(), O_RDONLY | O_CLOEXEC));
  if (!list) {
    // The init may just have ended; the kernel keeps no such lists at all when this thread has
    // none either.
    const bool kept = ::access((proc_dir + "/thread-self/children").c_str(), F_OK) == 0;
    return kept ? StarterLookup::kNotFound : StarterLookup::kNoChildrenList;
  }
  char buf[256];
  const ssize_t n = ::read(list.get(), buf, sizeof buf - 1);
  if (n <= 0) return StarterLookup::kNotFound;
  buf[n] = '\0';
  const auto pid = static_cast<pid_t>(std::strtol(buf, nullptr, 10));
  if (pid <= 0) return StarterLookup::kNotFound;
  UniqueFd fd = platform::pidfd_open(pid);
  if (!fd || parent_of(pid) != sb.init_pid) return StarterLookup::kNotFound;
  sb.starter_fd = std::move(fd);
  sb.starter_pid = pid;
  return StarterLookup::kFound;
}

char await_byte(int fd, int exit_fd, int cancel, Clock::time_point guard) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(guard - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p[3] = {{fd, POLLIN, 0}, {exit_fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    const int r = ::poll(p, 3, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) return 0;
    if (r <= 0) continue;
    if (p[0].revents != 0) {
      char c = 0;
      return ::read(fd, &c, 1) == 1 ? c : 0;
    }
    if (p[1].revents != 0 || p[2].revents != 0) return 0;
  }
}

bool Sandbox::usable() const {
  auto ended = platform::has_ended(pid);
  auto alive = [](const UniqueFd& fd) { return fd && platform::pidfd_check(fd.get()) == 0; };
  return ended.ok() && !*ended && alive(init_fd) && !is_stopped(pid) && !is_stopped(init_pid) &&
         (!starter_r || (alive(starter_fd) && !is_stopped(starter_pid)));
}

}  // namespace bml::runner
