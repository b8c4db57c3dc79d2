// Raw connections to a running service, for tests that must control the bytes on the
// wire: where they come from, how fast they go and how slowly the answer is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vk::service::testing {

// A plain TCP connection to the service from any loopback address; `receive_buffer`
// (bytes) makes a reader that takes almost nothing until it reads. Sending and
// read_until_closed() may go on in two threads at once.
class Wire {
 public:
  explicit Wire(int port, const std::string& source = "127.0.0.1", int receive_buffer = 0);
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  bool connected() const { return fd_ >= 0; }

  // False once the service no longer takes what is sent.
  bool send(std::string_view data);

  // Everything until the service closes or `limit` passes; `closed` tells which.
  std::string read_until_closed(std::chrono::milliseconds limit, bool* closed = nullptr);

  // One whole answer (head and Content-Length bytes of body), or what came before the
  // service closed or `limit` passed.
  std::string read_answer(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Whether the service has closed its side, without waiting.
  bool closed_by_peer();

  // Bytes that have arrived and not been read.
  int waiting_bytes() const;

  // Unblocks a sender waiting in send().
  void shut();

 private:
  // What one wait for the service brought: bytes (appended), the end of the connection,
  // or nothing before the deadline.
  enum class Received { bytes, end, nothing };
  Received receive(std::string& into, std::chrono::steady_clock::time_point until);
  void close();

  int fd_ = -1;
  std::string pending_;
};

// The status of a GET of `path` by an ordinary client that gives up after `timeout`;
// 0 when it had no answer.
int quick_status(int port, const std::string& path, std::chrono::seconds timeout);

// What this process holds in memory now.
std::size_t resident_bytes();

}  // namespace vk::service::testing
