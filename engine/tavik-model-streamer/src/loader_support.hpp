#pragma once
// What the loaders of this library share: reading plain numbers of a checked
// archive, and making GPU-only buffers within the frame's byte budget.
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_model_streamer::detail {

using tavik_archive::ByteSpan;

inline float load_f32(ByteSpan bytes, std::uint64_t at) {
  return std::bit_cast<float>(tavik_archive::load_u32(bytes, at));
}

// The elements of a checked list field copied out as `T` (a plain type of the element's size).
template <class T>
std::vector<T> load_plain_list(ByteSpan bytes, std::uint64_t at) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, at);
  const ByteSpan span = tavik_archive::load_span(bytes, block.position, block.count * sizeof(T));
  std::vector<T> out(block.count);
  if (!out.empty()) std::memcpy(out.data(), span.data(), span.size());
  return out;
}

// The context's device, budget and flags, or why it has no device.
std::expected<const tavik_asset_streamer::LoadSettings*, std::string> gpu_loading(
    const tavik_asset_streamer::StreamingContext& context);

// Takes the size from the budget first, then makes a GPU-only buffer holding `bytes`.
std::shared_ptr<tavik_render_backend_api::Buffer> create_streamed_buffer(
    const tavik_asset_streamer::LoadSettings& services, std::string_view name,
    tavik_render_backend_api::BufferUsage usage, std::span<const std::byte> bytes);

template <class T>
std::shared_ptr<tavik_render_backend_api::Buffer> create_storage_buffer(
    const tavik_asset_streamer::LoadSettings& services, std::string_view name, const std::vector<T>& values) {
  return create_streamed_buffer(services, name, tavik_render_backend_api::BufferUsage::Storage,
                                std::as_bytes(std::span(values)));
}

// The check of a one-byte boolean.
tavik_archive::Check check_bool(const tavik_archive::Validator& validator, std::uint64_t at);
// The check of an option tag; true in `present` when the value follows.
tavik_archive::Check check_option(const tavik_archive::Validator& validator, std::uint64_t at);

}  // namespace tavik_model_streamer::detail
