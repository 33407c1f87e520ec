/*
 * Gives a connected socket receive and send calls that wait up to a deadline and that another
 * thread can end. The descriptor is non-blocking; receive and send_all alternate between the
 * system call and wait, which sleeps in poll. shut_down sets shut_ and shuts the socket, and the
 * loops look at shut_ to tell this from a peer's close or an error. Only the destructor closes the
 * descriptor, so the object must outlive calls on other threads.
 */
#include "status/peer_socket.h"

#include <QHostAddress>

#include <algorithm>
#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace status {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr int kNoSignal = 0;
constexpr int kShutBoth = SD_BOTH;
int poll_one(pollfd* fd, int timeout_ms) {
  return WSAPoll(fd, 1, timeout_ms);
}
// Reads the error of the latest socket call, so no other call that may change it can come in
// between.
bool would_block() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}
bool interrupted() {
  return WSAGetLastError() == WSAEINTR;
}
void close_native(Native fd) {
  closesocket(fd);
}
void make_nonblocking(Native fd) {
  u_long on = 1;
  ioctlsocket(fd, FIONBIO, &on);
}
#else
using Native = int;
constexpr int kNoSignal = MSG_NOSIGNAL;  // a reset peer must not kill the station with SIGPIPE
constexpr int kShutBoth = SHUT_RDWR;
int poll_one(pollfd* fd, int timeout_ms) {
  return ::poll(fd, 1, timeout_ms);
}
bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}
bool interrupted() {
  return errno == EINTR;
}
void close_native(Native fd) {
  ::close(fd);
}
// The present flags are read first, so that setting O_NONBLOCK keeps the others.
void make_nonblocking(Native fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}
#endif

Native native(std::intptr_t fd) {
  return static_cast<Native>(fd);
}

}  // namespace

PeerSocket::PeerSocket(std::intptr_t handle) : fd_(handle) {
  // waits are poll()'s, so no call can block past its deadline
  make_nonblocking(native(fd_));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Fails when the peer has already gone; address and port then keep their initial values.
  if (::getpeername(native(fd_), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    peer_address_ = QHostAddress(reinterpret_cast<const sockaddr*>(&address)).toString().toStdString();
    if (address.ss_family == AF_INET) {
      peer_port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
      peer_port_ = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
  }
}

PeerSocket::~PeerSocket() {
  close_native(native(fd_));
}

void PeerSocket::shut_down() {
  // Set before the shutdown, so a thread woken by it already finds the flag.
  shut_ = true;
  // wakes a poll() on the descriptor in another thread; unlike close(), the
  // descriptor number stays ours, so no new connection can reuse it meanwhile
  ::shutdown(native(fd_), kShutBoth);
}

PeerSocket::Outcome PeerSocket::wait(bool for_writing, Clock::time_point deadline) {
  for (;;) {
    if (shut_) return Outcome::shut_down;
    // Rounded up, so 0.3 ms left still polls for 1 ms instead of timing out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Outcome::timeout;
    pollfd fd{};
    fd.fd = native(fd_);
    fd.events = for_writing ? POLLOUT : POLLIN;
    // Waits longer than an int of milliseconds are capped; the loop then polls again for the rest.
    const int ready = poll_one(&fd, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && !interrupted()) return Outcome::failed;
    // An error or hang-up counts as ready too; the recv or send that follows finds out which.
    if (ready > 0) return shut_ ? Outcome::shut_down : Outcome::done;
  }
}

PeerSocket::Outcome PeerSocket::receive(char* buffer, std::size_t size, std::size_t& received,
                                        Clock::time_point deadline) {
  received = 0;
  for (;;) {
    const Outcome ready = wait(false, deadline);
    if (ready != Outcome::done) return ready;
    const auto got = ::recv(native(fd_), buffer, static_cast<int>(size), 0);
    if (got > 0) {
      received = static_cast<std::size_t>(got);
      return Outcome::done;
    }
    // recv gives 0 after our own shutdown as well as after the peer's close. It also does so for
    // an empty buffer, so size must be above 0.
    if (got == 0) return shut_ ? Outcome::shut_down : Outcome::closed;
    // A socket reported ready may still have nothing to read; the loop then waits again under the
    // same deadline.
    if (!would_block() && !interrupted()) return shut_ ? Outcome::shut_down : Outcome::failed;
  }
}

PeerSocket::Outcome PeerSocket::send_all(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (shut_) return Outcome::shut_down;
    // Sends first and waits only when nothing was taken, so the deadline counts only once the
    // socket stalls. If 4 of 10 bytes go out, the other 6 are tried next; after a failure, part of
    // the data may already have been sent.
    const auto sent = ::send(native(fd_), bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && !would_block() && !interrupted()) return shut_ ? Outcome::shut_down : Outcome::failed;
    const Outcome ready = wait(true, deadline);
    if (ready != Outcome::done) return ready;
  }
  return Outcome::done;
}

void widen_listen_queue(std::intptr_t listening) {
  // listening again on a listening socket only changes its queue
  ::listen(native(listening), SOMAXCONN);
}

}  // namespace status
