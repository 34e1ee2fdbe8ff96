// One running instance per user: the first launch holds a lock file and listens on a Unix
// socket in the user's runtime directory; a later launch hands its arguments and working
// directory to it and ends. The listener checks that the peer runs as the same user and caps
// what it reads. The callback runs on the listener's own thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/app_error.h"

namespace bml {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Becomes the primary instance in `dir` (created 0700), or hands `args` to the running one.
  // Returns null after a successful hand-over: the caller then exits with status 0.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir,
                                                         const std::vector<std::string>& args);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts the listener thread; each accepted hand-over calls `callback` on that thread.
  void listen(Callback callback);

  // Largest hand-over accepted, in bytes.
  static constexpr std::size_t kMaxMessage = 64 * 1024;

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

// The runtime directory for the instance lock: $XDG_RUNTIME_DIR/<identifier>, else a private
// directory under /tmp named after the user.
std::filesystem::path instance_dir();

}  // namespace bml
