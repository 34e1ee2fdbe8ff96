#include "app/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace bml {

namespace {

constexpr std::string_view kExiting = "exiting\n";
constexpr std::string_view kRunning = "running\n";  // as long as kExiting
static_assert(kRunning.size() == kExiting.size());

// The descriptor that holds this process's lock; -1 while it holds none. Set on the main
// thread at start-up, before any other thread exists.
int g_lock_fd = -1;

// Whether the lock file's holder has said it is ending.
bool holder_is_exiting(const std::filesystem::path& file) {
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[16];
  const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
  return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == kExiting;
}

}  // namespace

Result<DataDirLock> lock_data_dir(const std::filesystem::path& data_dir,
                                  std::chrono::milliseconds exit_wait) {
  if (data_dir.empty()) return AppError::io("no data directory: neither XDG_DATA_HOME nor HOME");
  std::error_code ec;
  const bool made = std::filesystem::create_directories(data_dir, ec);
  if (ec) return AppError::io(data_dir.string() + ": " + ec.message());
  if (made) ::chmod(data_dir.c_str(), 0700);
  const std::filesystem::path file = data_dir / "instance.lock";
  // Close-on-exec, so a relaunch by exec does not keep its own lock from itself.
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return AppError::io(file.string() + ": " + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + exit_wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      return AppError::io(file.string() + ": " + std::strerror(err));
    }
    // Read after each refusal: a holder that has only just taken the lock may not have
    // cleared the word its predecessor left yet.
    if (!holder_is_exiting(file)) {
      return DataDirLock::HeldByRunning;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return DataDirLock::HeldByExiting;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What an ended holder said is no longer true. A record of the same size takes its place,
  // so the file keeps the bytes that saying "exiting" later overwrites: that write then needs
  // no new space, and a full disk at exit cannot keep it from being said. Where not even the
  // record fits now, the file is emptied, as before. The descriptor stays open, and the lock
  // with it, until the process ends.
  const bool reserved = ::pwrite(fd.get(), kRunning.data(), kRunning.size(), 0) ==
                        static_cast<ssize_t>(kRunning.size());
  if (::ftruncate(fd.get(), reserved ? static_cast<off_t>(kRunning.size()) : 0) != 0) {
    const int err = errno;
    return AppError::io(file.string() + ": " + std::strerror(err));
  }
  g_lock_fd = fd.release();
  return DataDirLock::Taken;
}

void mark_data_dir_exiting() {
  if (g_lock_fd < 0) return;
  // Best effort: a launch that cannot read it is refused as by a running instance.
  (void)!::pwrite(g_lock_fd, kExiting.data(), kExiting.size(), 0);
}

}  // namespace bml
