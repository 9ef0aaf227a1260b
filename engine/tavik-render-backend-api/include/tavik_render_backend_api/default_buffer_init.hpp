#pragma once
// Default buffer initialisation: while the development toggle "644297db4d1ca01d"
// holds a 32-bit value, every buffer the render graph creates is filled with
// that pattern before any pass touches it, so a pass that reads a buffer nothing
// has written sees the same bytes on every machine. The render graph reads the
// toggle and orders the passes; this module fixes what a buffer-fill pass is,
// which one a new buffer gets and what a fill leaves in the buffer. Plain values
// and pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavik_render_backend_api/forward.hpp"

namespace tavik_render_backend_api {

// Optional unsigned 32-bit value, absent by default.
inline constexpr std::string_view kDefaultBufferFillToggleId = "644297db4d1ca01d";
inline constexpr std::string_view kDefaultBufferInitializationPassName = "Default Buffer Initialization Pass";

// A pass without pipeline that writes one whole buffer with a repeated 32-bit
// value and binds nothing; the graph executes it as one
// `DmaCommandEncoder::fill_buffer(buffer, value)`.
struct BufferFillPass {
  std::string name;
  std::uint32_t value = 0;
  friend bool operator==(const BufferFillPass&, const BufferFillPass&) = default;
};

// The pass a newly created buffer gets, given the toggle's value: none while the
// toggle is absent. Buffers created from initial data never get one.
std::optional<BufferFillPass> default_buffer_initialization_pass(std::optional<std::uint32_t> toggle_value);

// An explicit fill step (`PassBuilder::fill_buffer`): the pass keeps the name its
// builder was started with.
BufferFillPass buffer_fill_pass(std::string_view pass_name, std::uint32_t value);

// What recording a fill needs of an encoder: exactly `DmaCommandEncoder::fill_buffer`.
template <class Encoder>
concept BufferFillEncoder = requires(Encoder& encoder, const std::shared_ptr<Buffer>& buffer, std::uint32_t value) {
  encoder.fill_buffer(buffer, value);
};

// Records a buffer's fill passes in the order given, which is the order of GPU
// work: the default initialisation first, then any explicit fills.
template <BufferFillEncoder Encoder>
void record_buffer_fills(Encoder& encoder, const std::shared_ptr<Buffer>& buffer,
                         std::span<const BufferFillPass> passes) {
  for (const BufferFillPass& pass : passes) encoder.fill_buffer(buffer, pass.value);
}

// The contents a fill leaves: the value's little-endian bytes repeated from the
// first byte. When the size is not a multiple of 4 the last, partial word gets
// the value's low-order bytes and nothing past the buffer is written; back ends
// whose native fill works in whole words must keep that word inside the
// buffer's allocation.
void fill_buffer_bytes(std::span<std::byte> contents, std::uint32_t value);

}  // namespace tavik_render_backend_api
