#include "app_origin/brotli.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace vk::app_origin {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out;
  // Text assets shrink to about a quarter, so start there and grow as needed.
  out.resize(compressed.size() * 4 + 1024);
  std::size_t available_in = compressed.size();
  auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t produced = 0;

  for (;;) {
    std::size_t available_out = out.size() - produced;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream mean the data is not what the embedder wrote.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace vk::app_origin
