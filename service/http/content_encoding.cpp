#include "content_encoding.hpp"

#include <zlib.h>

#include <array>
#include <memory>

namespace vk::service {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

}  // namespace

DecodedBody decode_body(std::string_view encoding, std::string body, std::size_t limit) {
  if (encoding.empty() || equals_ignoring_case(encoding, "identity")) {
    return {std::move(body), std::nullopt};
  }
  int window_bits = 0;
  if (equals_ignoring_case(encoding, "gzip")) {
    window_bits = 15 + 16;
  } else if (equals_ignoring_case(encoding, "deflate")) {
    window_bits = 15;
  } else {
    return {{}, DecodeFailure::unknown_encoding};
  }

  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return {{}, DecodeFailure::damaged};
  std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  stream.next_in = reinterpret_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(body.size());
  std::string out;
  std::array<char, 16 * 1024> chunk{};
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    int rc = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = chunk.size() - stream.avail_out;
    if (out.size() + produced > limit) return {{}, DecodeFailure::too_large};
    out.append(chunk.data(), produced);
    if (rc == Z_STREAM_END) return {std::move(out), std::nullopt};
    if (rc != Z_OK || (stream.avail_in == 0 && produced == 0)) {
      return {{}, DecodeFailure::damaged};
    }
  }
}

}  // namespace vk::service
