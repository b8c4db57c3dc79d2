/*
 * Opens raw TCP connections to a local service so a test chooses the source loopback address, the
 * receive buffer size, and the pace of sending and reading. read_answer cuts the byte stream into
 * HTTP answers by the head's blank line and Content-Length, keeping extra bytes in pending_ for
 * the next call. A failure during setup leaves fd_ at -1, and later calls then return at once.
 */
#include "wire.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace vk::service::testing {
namespace {

using namespace std::chrono_literals;

// The length of the first whole answer in `raw`, or 0.
std::size_t whole(const std::string& raw) {
  // An answer is whole once its head ends and all Content-Length body bytes follow; a 40-byte head
  // with Content-Length: 5 needs 45 bytes. The header name is matched case-sensitively, a match
  // after the head is ignored, and without one the body counts as empty.
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::size_t length = 0;
  std::size_t at = raw.find("Content-Length: ");
  // 16 is the length of "Content-Length: ".
  if (at != std::string::npos && at < end) length = std::stoul(raw.substr(at + 16));
  return raw.size() >= end + 4 + length ? end + 4 + length : 0;
}

}  // namespace

Wire::Wire(int port, const std::string& source, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // A failure of socket, of bind to the source address, or of connect closes the descriptor, which
  // connected() then reports.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close();
  }
}

Wire::~Wire() { close(); }

bool Wire::send(std::string_view data) {
  // ::send may take only part of the data, so it loops until everything has gone. MSG_NOSIGNAL
  // turns a closed peer into an error instead of SIGPIPE.
  while (!data.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

Wire::Received Wire::receive(std::string& into, std::chrono::steady_clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  // A deadline that has already passed yields nothing without polling.
  if (left <= 0ms) return Received::nothing;
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return Received::nothing;
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  // recv gives 0 on an orderly close; an error is reported as the same end.
  if (n <= 0) return Received::end;
  into.append(buffer, static_cast<std::size_t>(n));
  return Received::bytes;
}

std::string Wire::read_until_closed(std::chrono::milliseconds limit, bool* closed) {
  std::string raw;
  auto until = std::chrono::steady_clock::now() + limit;
  Received last = Received::nothing;
  // Reading stops at the first wait that brings no bytes, so `closed` is true only when the
  // service closed, not when the deadline passed.
  while (fd_ >= 0 && (last = receive(raw, until)) == Received::bytes) {
  }
  if (closed != nullptr) *closed = last == Received::end;
  return raw;
}

std::string Wire::read_answer(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (fd_ >= 0 && whole(pending_) == 0 && receive(pending_, until) == Received::bytes) {
  }
  std::size_t length = whole(pending_);
  // Without a whole answer, everything received is returned and pending_ is emptied.
  std::string answer = pending_.substr(0, length == 0 ? pending_.size() : length);
  pending_.erase(0, answer.size());
  return answer;
}

bool Wire::closed_by_peer() {
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  if (::poll(&ready, 1, 0) <= 0) return false;
  char byte;
  // On a readable socket, a peek that gets 0 bytes or an error means the peer closed. Peeking
  // keeps any waiting data for later reads.
  return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

int Wire::waiting_bytes() const {
  int n = 0;
  return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
}

void Wire::shut() { ::shutdown(fd_, SHUT_RDWR); }

void Wire::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int quick_status(int port, const std::string& path, std::chrono::seconds timeout) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  auto result = client.Get(path.c_str());
  return result ? result->status : 0;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  // The second field of statm counts resident pages, so it is multiplied by the page size.
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace vk::service::testing
