/*
 * Moves one open descriptor between processes as SCM_RIGHTS control data carried by a single data
 * byte. Both directions build the same fixed-size message on the stack, so the receiver can demand
 * the exact control length the sender wrote, and the helper allocates nothing.
 */
#include "platform/fd_passing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace bml::platform {

namespace {

// A message of one byte with room for one descriptor.
struct OneFdMessage {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  char byte = 0;
  iovec iov{&byte, 1};
  msghdr msg{};
  OneFdMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  // msg points into this same object, so a copy would still refer to the original's buffers.
  OneFdMessage(const OneFdMessage&) = delete;
  OneFdMessage& operator=(const OneFdMessage&) = delete;
};

}  // namespace

int send_fd(int socket, int fd) {
  OneFdMessage m;
  cmsghdr* cm = CMSG_FIRSTHDR(&m.msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
  const ssize_t sent = ::sendmsg(socket, &m.msg, MSG_NOSIGNAL);
  return sent == 1 ? 0 : sent < 0 ? errno : EIO;
}

UniqueFd receive_fd(int socket) {
  OneFdMessage m;
  // The data byte must arrive: an error gives -1 and an empty datagram or closed peer gives 0, and
  // both end as an empty descriptor.
  if (::recvmsg(socket, &m.msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) return UniqueFd();
  const cmsghdr* cm = CMSG_FIRSTHDR(&m.msg);
  if (cm == nullptr || cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS ||
      cm->cmsg_len != CMSG_LEN(sizeof(int))) {
    return UniqueFd();
  }
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
  return UniqueFd(fd);
}

}  // namespace bml::platform
