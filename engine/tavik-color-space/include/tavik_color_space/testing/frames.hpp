#pragma once
// For GPU tests: ACEScg source frames made on the CPU (half floats in the
// linear upload layout) and whole textures read back without row padding.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_backend_vulkan/testing/gpu_test_support.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavik_color_space/testing/reference.hpp"

namespace tavik_color_space::testing {

namespace api = tavik_render_backend_api;

// An R16g16b16a16Sfloat texture whose pixel (x, y) is `pixel(x, y)` with alpha 1.
inline std::shared_ptr<api::Texture> make_acescg_frame(api::Device& device, std::uint32_t width, std::uint32_t height,
                                                       const std::function<Rgb(std::uint32_t, std::uint32_t)>& pixel) {
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = width;
  desc.height = height;
  std::vector<std::byte> bytes(desc.size_in_bytes());
  const std::uint64_t pitch = desc.format.aligned_row_pitch(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb rgb = pixel(x, y);
      const _Float16 texel[4] = {static_cast<_Float16>(rgb[0]), static_cast<_Float16>(rgb[1]),
                                 static_cast<_Float16>(rgb[2]), static_cast<_Float16>(1.0f)};
      std::memcpy(bytes.data() + y * pitch + x * sizeof(texel), texel, sizeof(texel));
    }
  }
  return device.create_texture_with_data("ACEScg test frame", desc, bytes);
}

// The first mip of `texture`, rows packed; submitted on the device's queue and waited for.
inline std::vector<std::byte> read_back_packed(api::Device& device, const std::shared_ptr<api::Texture>& texture) {
  const api::TextureCreateDesc& desc = texture->desc();
  auto buffer =
      device.create_buffer("test frame readback", desc.size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
  auto queue = device.graphics_queue();
  const std::vector<std::byte> padded = tavik_render_backend_vulkan::test_support::submit_and_read_back(
      *queue, queue->create_command_buffer(), texture, buffer);
  const std::uint64_t row = desc.format.row_size_in_bytes(desc.width);
  const std::uint64_t pitch = desc.format.aligned_row_pitch(desc.width);
  std::vector<std::byte> packed(row * desc.height);
  if (padded.size() < pitch * (desc.height - 1) + row) return {};
  for (std::uint32_t y = 0; y < desc.height; ++y) std::memcpy(packed.data() + y * row, padded.data() + y * pitch, row);
  return packed;
}

}  // namespace tavik_color_space::testing
