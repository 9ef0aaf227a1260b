#pragma once
// For tests and benchmarks of terrain pages: a two-layer fixture on a
// virtual-texture system. Its six inputs are 1024 x 1024 BC7 textures of
// solid 4x4 blocks, paged in by a stand-in generator that copies the blocks
// into the atlas; the CPU reference blends the same inputs the way the
// kernel does (bilinear, weights from the first global input's red and
// green, colour blended linearly and stored sRGB-encoded).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_terrain/terrain.hpp"
#include "tavik_virtual_texture/testing/tiled_bc7.hpp"

namespace tavik_terrain::testing {

namespace vt = tavik_virtual_texture;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;

inline constexpr std::string_view kInputGenerator = "terrain-test-input";
inline constexpr std::uint32_t kSize = 1024;  // every texture: 1024 x 1024, one level
inline const TextureFormat kBc7Srgb = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
inline const TextureFormat kBc7Linear = TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear);

// The inputs, each of solid 4x4 blocks: 7-bit channels of block (bx, by).
enum Input : std::uint32_t { Weights, Unused, Colour0, Colour1, Normal0, Normal1, kInputCount };
inline std::array<std::uint32_t, 4> block_colour(std::uint32_t input, std::uint32_t bx, std::uint32_t by) {
  const std::uint32_t ramp = bx * 127 / 255;
  switch (input) {
    case Weights: return {ramp, 127 - ramp, 0, 0};
    case Colour0: return {by * 127 / 255, 40, 10 + (bx & 7), 127};
    case Colour1: return {20, (bx * 3) & 127, 100, 127};
    case Normal0: return {64 + (bx & 15), 64 - (by & 15), 127, 127};
    case Normal1: return {(bx + by) & 127, 90, 127, 127};
    default: return {0, 0, 0, 0};
  }
}
inline bool is_srgb(std::uint32_t input) { return input == Colour0 || input == Colour1; }

inline double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
inline double linear_to_srgb(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Texel (x, y) of an input as the GPU reads it (sRGB decoded), wrapping.
inline std::array<double, 4> input_texel(std::uint32_t input, std::int64_t x, std::int64_t y) {
  const auto wrap = [](std::int64_t v) { return static_cast<std::uint32_t>(((v % kSize) + kSize) % kSize); };
  const auto colour = block_colour(input, wrap(x) / 4, wrap(y) / 4);
  std::array<double, 4> texel{};
  for (std::size_t c = 0; c < 4; ++c) {
    const double stored = (2.0 * colour[c] + 1.0) / 255.0;
    texel[c] = is_srgb(input) && c < 3 ? srgb_to_linear(stored) : stored;
  }
  return texel;
}

inline std::array<double, 4> bilinear(std::uint32_t input, double px, double py) {
  const double qx = px - 0.5;
  const double qy = py - 0.5;
  const auto x0 = static_cast<std::int64_t>(std::floor(qx));
  const auto y0 = static_cast<std::int64_t>(std::floor(qy));
  const double fx = qx - std::floor(qx);
  const double fy = qy - std::floor(qy);
  std::array<double, 4> out{};
  for (std::size_t c = 0; c < 4; ++c) {
    const double top = input_texel(input, x0, y0)[c] * (1 - fx) + input_texel(input, x0 + 1, y0)[c] * fx;
    const double bottom = input_texel(input, x0, y0 + 1)[c] * (1 - fx) + input_texel(input, x0 + 1, y0 + 1)[c] * fx;
    out[c] = top * (1 - fy) + bottom * fy;
  }
  return out;
}

// The CPU blend of the page texel at level texel (tx, ty), as stored.
inline std::array<double, 4> reference_texel(std::uint32_t role, const TileParams& params, std::int64_t tx,
                                             std::int64_t ty) {
  const double px = (static_cast<double>(tx) + 0.5) / kSize * params.scale + params.origin[0];
  const double py = (static_cast<double>(ty) + 0.5) / kSize * params.scale + params.origin[1];
  const auto weights = bilinear(Weights, px, py);
  const std::array<std::uint32_t, 2> layers =
      role == 0 ? std::array<std::uint32_t, 2>{Colour0, Colour1} : std::array<std::uint32_t, 2>{Normal0, Normal1};
  std::array<double, 4> sum{};
  double total = 0;
  for (std::size_t layer = 0; layer < 2; ++layer) {
    const auto value = bilinear(layers[layer], px, py);
    for (std::size_t c = 0; c < 4; ++c) sum[c] += weights[layer] * value[c];
    total += weights[layer];
  }
  for (std::size_t c = 0; c < 4; ++c) {
    sum[c] /= total;
    if (role == 0 && c < 3) sum[c] = linear_to_srgb(sum[c]);
  }
  return sum;
}

// Draws the input pages it is offered with their solid blocks (borders
// clamped to the level), by copies from a staging buffer, then lets the
// terrain take the pages whose inputs are resident. `register_inputs` fills
// its ids and inputs.
class FixtureTiles final : public vt::GeneratedTileUpdate {
 public:
  bool enabled() const override { return true; }
  void update_tiles(api::Device& device, api::CommandBuffer& command_buffer,
                    vt::VirtualTextureSystem& system) override {
    draw_inputs(device, command_buffer, system);
    const ReadyRequests ready = take_ready_requests(system, inputs, refused);
    taken += static_cast<std::uint32_t>(ready.jobs.size());
    if (ready.jobs.empty()) return;
    system.flush_uploads(device, command_buffer);
    record_jobs(device, command_buffer, pipeline, *system.gpu_bindings(), ready.jobs, inputs);
  }

  std::shared_ptr<api::Pipeline> pipeline;
  ResolvedInputs inputs;
  std::array<std::uint32_t, kInputCount> input_ids{};
  std::uint32_t taken = 0;
  std::set<std::uint32_t> refused;

 private:
  void draw_inputs(api::Device& device, api::CommandBuffer& command_buffer, vt::VirtualTextureSystem& system) {
    const auto bindings = system.gpu_bindings();
    std::unique_ptr<api::DmaCommandEncoder> dma;
    system.take_generated_requests(
        kInputGenerator, [&](std::string_view name, const vt::GeneratedTileRequest& request) {
          const auto destination = system.generated_tile_destination(name, request);
          if (!destination) return false;
          const auto input =
              static_cast<std::uint32_t>(std::ranges::find(input_ids, destination->texture_id) - input_ids.begin());
          const std::uint32_t pitch = (destination->dest_width * 16 + 255) / 256 * 256;
          std::vector<std::byte> bytes(std::size_t{pitch} * destination->dest_height);
          for (std::uint32_t j = 0; j < destination->dest_height; ++j) {
            for (std::uint32_t i = 0; i < destination->dest_width; ++i) {
              const auto clamp_block = [](std::int64_t v) {
                return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kSize / 4 - 1));
              };
              const auto colour = block_colour(input, clamp_block(destination->origin_x / 4 + i),
                                               clamp_block(destination->origin_y / 4 + j));
              const auto block = vt::testing::solid_bc7_block(colour[0], colour[1], colour[2], colour[3]);
              std::memcpy(bytes.data() + std::size_t{j} * pitch + i * 16, block.data(), 16);
            }
          }
          auto staging = device.create_buffer_with_data("terrain test input page", {}, bytes);
          if (!dma) dma = command_buffer.begin_dma();
          const std::uint32_t x = destination->dest_x * 4;
          const std::uint32_t y = destination->dest_y * 4;
          dma->copy_buffer_to_texture_subresource(
              staging, bindings->textures[destination->binding],
              {.texture_box = {x, y, 0, x + destination->dest_width * 4, y + destination->dest_height * 4, 1},
               .buffer_row_pitch_in_bytes = pitch});
          ++inputs_drawn;
          return true;
        });
    if (dma) command_buffer.end_dma(std::move(dma));
  }

 public:
  std::uint32_t inputs_drawn = 0;
};

// Registers the six inputs (sRGB colours, linear weights and normals) as
// textures of the fixture's own generator, layers 0 and 1 each with a colour
// and a normal.
inline void register_inputs(api::Device& device, vt::VirtualTextureSystem& system, FixtureTiles& tiles) {
  for (std::uint32_t input = 0; input < kInputCount; ++input) {
    const auto id = system.register_texture(
        device, {"terrain fixture input " + std::to_string(input), is_srgb(input) ? kBc7Srgb : kBc7Linear,
                 vt::TileGenerator{std::string(kInputGenerator), {}}, kSize, kSize, 1});
    if (!id) TAVIK_PANIC("the fixture's virtual-texture system has room for its inputs");
    tiles.input_ids[input] = *id;
  }
  tiles.inputs.globals = {tiles.input_ids[Weights], tiles.input_ids[Unused]};
  tiles.inputs.layers[0] = ResolvedLayer{tiles.input_ids[Colour0], tiles.input_ids[Normal0], std::nullopt};
  tiles.inputs.layers[1] = ResolvedLayer{tiles.input_ids[Colour1], tiles.input_ids[Normal1], std::nullopt};
}

// The fixture's output pages read input texel u x 512 + (100, 50): half the
// inputs' resolution, so every texel blends four.
inline std::array<std::uint32_t, 4> output_params(std::uint32_t role) {
  return encode_tile_params(role, {100, 50}, 512, {1, 1});
}

}  // namespace tavik_terrain::testing
