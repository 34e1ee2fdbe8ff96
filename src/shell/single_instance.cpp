#include "shell/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "config/app_identity.h"
#include "base/json.h"

namespace bml {

namespace {

AppError errno_error(const std::string& what) {
  return AppError::io(what + ": " + std::strerror(errno));
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, data, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Sends {args, cwd} as a 4-byte big-endian length and JSON text; waits for the one-byte ack.
bool hand_over(const std::filesystem::path& sock, const std::vector<std::string>& args) {
  Json msg;
  msg["args"] = args;
  char cwd[4096];
  msg["cwd"] = ::getcwd(cwd, sizeof(cwd)) != nullptr ? std::string(cwd) : std::string();
  const std::string body = msg.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  if (body.size() > SingleInstance::kMaxMessage) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr = socket_address(sock);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      set_timeouts(fd, 5);
      const uint32_t n = htonl(static_cast<uint32_t>(body.size()));
      char ack = 0;
      const bool ok = write_all(fd, reinterpret_cast<const char*>(&n), 4) &&
                      write_all(fd, body.data(), body.size()) && read_all(fd, &ack, 1);
      ::close(fd);
      return ok && ack == 1;
    }
    ::close(fd);
    // The first instance holds the lock but may not listen yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::filesystem::path instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    return std::filesystem::path(runtime) / std::string(kAppIdentifier);
  }
  return std::filesystem::path("/tmp") /
         (std::string(kAppIdentifier) + "-" + std::to_string(::getuid()));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::filesystem::path& dir, const std::vector<std::string>& args) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_error(dir.string());
  struct stat st {};
  // Someone else's directory (a planted /tmp path) must not carry our hand-overs.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return AppError::io(dir.string() + ": not a private directory of this user");
  }
  ::chmod(dir.c_str(), 0700);
  const auto lock_path = dir / "instance.lock";
  const auto sock_path = dir / "instance.sock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return errno_error(lock_path.string());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return errno_error(lock_path.string());
    if (!hand_over(sock_path, args)) {
      return AppError::io("another instance is running but did not take the launch");
    }
    return std::unique_ptr<SingleInstance>();
  }
  ::unlink(sock_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    ::close(lock_fd);
    return errno_error("socket");
  }
  sockaddr_un addr = socket_address(sock_path);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(sock_path.c_str(), 0600) != 0 || ::listen(listen_fd, 8) != 0) {
    AppError e = errno_error(sock_path.string());
    ::close(listen_fd);
    ::close(lock_fd);
    return e;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd));
}

SingleInstance::~SingleInstance() {
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void SingleInstance::listen(Callback callback) {
  std::thread([fd = listen_fd_, cb = std::move(callback)] {
    while (true) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      set_timeouts(conn, 2);
      ucred cred{};
      socklen_t len = sizeof(cred);
      const bool same_user = ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                             cred.uid == ::getuid();
      uint32_t n = 0;
      std::string body;
      bool ok = same_user && read_all(conn, reinterpret_cast<char*>(&n), 4);
      if (ok) {
        n = ntohl(n);
        ok = n <= kMaxMessage;
      }
      if (ok) {
        body.resize(n);
        ok = read_all(conn, body.data(), n);
      }
      std::vector<std::string> args;
      std::string cwd;
      if (ok) {
        try {
          Json msg = Json::parse(body);
          for (const auto& a : msg.at("args")) args.push_back(a.get<std::string>());
          cwd = msg.value("cwd", "");
        } catch (const nlohmann::json::exception&) {
          ok = false;
        }
      }
      if (ok) {
        const char ack = 1;
        write_all(conn, &ack, 1);
      }
      ::close(conn);
      if (ok) cb(std::move(args), std::move(cwd));
    }
  }).detach();
}

}  // namespace bml
