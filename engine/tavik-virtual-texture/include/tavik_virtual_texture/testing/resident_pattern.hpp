#pragma once
// For the tests of passes that read virtual maps: the tests' tiled BC7
// pattern of 1024 x 512 (tiled_bc7.hpp), texture 0 of a system that holds
// every texture's coarsest level, served until its tail (levels 3 on) is
// resident, as the world's system has it once a texture has streamed in.
// Read at texture coordinates (0, 0), a linear filter over level 0 blends the
// four texels round the wrapped corner, each from the tail's level 3:
// `corner_colour` is their mean, which a classical map of that one colour
// gives as well.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "tavik_virtual_texture/testing/gpu_fixture.hpp"
#include "tavik_virtual_texture/testing/tiled_bc7.hpp"

namespace tavik_virtual_texture::testing {

struct ResidentPatternTail {
  static constexpr std::uint32_t kWidth = 1024;
  static constexpr std::uint32_t kHeight = 512;
  static constexpr std::uint32_t kMips = 11;
  static constexpr std::uint32_t kTailLevel = 3;

  std::unique_ptr<VirtualTextureSystem> system;
  StreamedBulk bulk;

  // Fails the calling test (and returns nothing) when a step is refused or
  // the tail has not arrived within 20 s.
  static std::optional<ResidentPatternTail> create(api::Device& device) {
    auto bulk = StreamedBulk::create(device, tiled_bc7_bulk(kWidth, kHeight, kMips));
    if (!bulk) return std::nullopt;
    auto system = std::make_unique<VirtualTextureSystem>(
        device,
        VirtualTextureConfig{
            .cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 64, .hold_coarsest_levels = true});
    const auto id =
        system->register_texture(device, {"pattern",
                                          tavik_render_backend_api_types::TextureFormat::compressed(
                                              tavik_render_backend_api_types::CompressedFormat::Bc7RgbaLinear),
                                          BulkSource{bulk->cid, 0}, kWidth, kHeight, kMips});
    EXPECT_EQ(id, 0u);
    if (id != 0u) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!system->coarsest_resident(0) && std::chrono::steady_clock::now() < deadline) {
      service_frame(device, *system, bulk->queue.get());
    }
    EXPECT_TRUE(system->coarsest_resident(0)) << "the tail never arrived";
    if (!system->coarsest_resident(0)) return std::nullopt;
    return ResidentPatternTail{std::move(system), std::move(*bulk)};
  }

  // The RGBA8 mean of the tail texels (0, 0) blends: level 0's texels (1023,
  // 511), (0, 511), (1023, 0) and (0, 0), each at a quarter, read from level
  // 3, whose blocks are 4 texels wide.
  static std::array<std::uint8_t, 4> corner_colour() {
    constexpr std::uint32_t kLastBlockX = (kWidth >> kTailLevel) / 4 - 1;
    constexpr std::uint32_t kLastBlockY = (kHeight >> kTailLevel) / 4 - 1;
    std::array<std::uint32_t, 4> sum{};
    for (const auto [bx, by] :
         {std::array<std::uint32_t, 2>{0, 0}, {kLastBlockX, 0}, {0, kLastBlockY}, {kLastBlockX, kLastBlockY}}) {
      const std::uint32_t texel = block_texel(kTailLevel, bx, by);
      for (std::uint32_t c = 0; c < 4; ++c) sum[c] += (texel >> (8 * c)) & 0xFF;
    }
    std::array<std::uint8_t, 4> mean{};
    for (std::uint32_t c = 0; c < 4; ++c) mean[c] = static_cast<std::uint8_t>(sum[c] / 4);
    return mean;
  }

  // A step that binds the system's set into a pass of `graph` as the frame
  // binds its virtual-texturing set (`set_binding`).
  template <class Set>
  std::function<tavik_render_graph::PassBuilder(tavik_render_graph::PassBuilder)> binding(
      tavik_render_graph::RenderGraph& graph) const {
    return set_binding<Set>(*system, graph, 1);
  }
};

}  // namespace tavik_virtual_texture::testing
