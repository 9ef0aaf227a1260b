#include "tavik_render_backend_api/default_buffer_init.hpp"

#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_render_backend_api {

static_assert(BufferFillEncoder<DmaCommandEncoder>, "the DMA encoder records the fills of the render graph");

std::optional<BufferFillPass> default_buffer_initialization_pass(std::optional<std::uint32_t> toggle_value) {
  if (!toggle_value) return std::nullopt;
  return BufferFillPass{std::string(kDefaultBufferInitializationPassName), *toggle_value};
}

BufferFillPass buffer_fill_pass(std::string_view pass_name, std::uint32_t value) {
  return BufferFillPass{std::string(pass_name), value};
}

void fill_buffer_bytes(std::span<std::byte> contents, std::uint32_t value) {
  // Byte-wise, so the pattern is little-endian on any host and a partial last word stays in bounds.
  for (std::size_t i = 0; i < contents.size(); ++i) {
    contents[i] = static_cast<std::byte>(value >> (8 * (i % 4)));
  }
}

}  // namespace tavik_render_backend_api
