#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace status {

// One accepted TCP connection on its own descriptor, used the plain way: a
// receive takes at most what it is asked for and leaves the rest to the
// kernel, a send writes straight from the caller's bytes, and both wait no
// longer than their deadline. Unlike QTcpSocket it keeps answering after the
// peer's end of sending and buffers nothing, whatever the peer does.
class PeerSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // What a receive or a send came to.
  enum class Outcome {
    done,      // bytes received, or all sent
    closed,    // the peer ended its sending: an empty receive
    timeout,   // the deadline passed
    failed,    // a socket error (the peer reset the connection, ...)
    shut_down  // shut_down() was called
  };

  // Takes the descriptor of an accepted connection; closes it when it goes.
  explicit PeerSocket(std::intptr_t handle);
  ~PeerSocket();
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // The peer's address as Qt writes it ("127.0.0.1", "::1") and its port.
  const std::string& peer_address() const { return peer_address_; }
  std::uint16_t peer_port() const { return peer_port_; }

  // One receive of at most `size` bytes into `buffer`; `received` is their number.
  Outcome receive(char* buffer, std::size_t size, std::size_t& received, Clock::time_point deadline);
  // Sends every byte, or gives up at the deadline.
  Outcome send_all(std::string_view bytes, Clock::time_point deadline);
  // Ends both directions; a receive or send waiting on another thread
  // returns at once. Safe from any thread while the object lives.
  void shut_down();

 private:
  // Waits until the descriptor can be read (or written); the outcome
  // `done` when it can.
  Outcome wait(bool for_writing, Clock::time_point deadline);

  std::intptr_t fd_;
  std::string peer_address_;
  std::uint16_t peer_port_ = 0;
  std::atomic<bool> shut_{false};
};

// Lets the listening socket queue as many connections as the system allows
// (Qt asks for 50): a burst of connections beyond the queue has its
// handshakes dropped, and a client's retry comes only a second later.
void widen_listen_queue(std::intptr_t listening);

}  // namespace status
