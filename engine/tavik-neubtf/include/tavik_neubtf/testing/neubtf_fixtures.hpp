#pragma once
// Small neural BTF materials for tests: random networks of the given widths,
// grids of the given extent and levels, and an albedo image, in the streamed
// record's form with its parameter blocks filled in.

#include <cstring>
#include <random>
#include <string>

#include "tavik_foundation/half.hpp"
#include "tavik_neural_material_api/neural_material_asset.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_neubtf::testing {

namespace nm = tavik_neural_material_api;

template <std::size_t N>
std::array<std::uint8_t, N> words(std::initializer_list<std::uint32_t> values) {
  std::array<std::uint8_t, N> block{};
  std::size_t at = 0;
  for (const std::uint32_t v : values) {
    for (int b = 0; b < 4; ++b) block[at++] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return block;
}

inline nm::Bytes random_floats(std::size_t count, float scale, std::mt19937& random) {
  std::uniform_real_distribution<float> draw(-scale, scale);
  nm::Bytes bytes(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const float v = draw(random);
    std::memcpy(bytes.data() + 4 * i, &v, 4);
  }
  return bytes;
}

// Weights uniform in ±sqrt(6 / in) / omega as SIREN initialises its hidden layers.
inline nm::SirenNetAsset siren(std::uint32_t in, std::uint32_t out, std::uint32_t hidden, float omega,
                               std::uint32_t seed) {
  std::mt19937 random(seed);
  nm::SirenNetAsset net;
  net.parameters = words<12>({in, out, hidden});
  const std::array<std::array<std::uint32_t, 2>, 4> shapes = {
      {{hidden, in}, {hidden, hidden}, {hidden, hidden}, {out, hidden}}};
  for (std::size_t i = 0; i < 4; ++i) {
    const float scale = std::sqrt(6.0f / static_cast<float>(shapes[i][1])) / (i == 0 ? 1.0f : omega);
    net.weight_buffers[i] = random_floats(std::size_t{shapes[i][0]} * shapes[i][1], scale, random);
    net.bias_buffers[i] = random_floats(shapes[i][0], 0.5f, random);
  }
  net.omega_buffer.resize(4);
  std::memcpy(net.omega_buffer.data(), &omega, 4);
  return net;
}

inline nm::MipGridSampleAsset grid(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  nm::MipGridSampleAsset grid;
  grid.parameters = words<16>({7, height, width, levels});
  tavik_render_backend_api::TextureCreateDesc desc;
  desc.format = tavik_render_backend_api::TextureFormat::R16g16b16a16Sfloat;
  desc.width = width;
  desc.height = height;
  desc.mip_levels = levels;
  for (std::uint32_t i = 0; i < levels; ++i) grid.input_textures[i] = nm::Bytes(desc.mip_level_size_in_bytes(i), 0x3C);
  return grid;
}

inline nm::NeuralMaterialAsset material(std::uint32_t seed = 1) {
  nm::NeuralMaterialAsset asset;
  asset.name = "velvet";
  asset.offset_texture = grid(8, 4, 2);
  asset.main_texture = grid(16, 16, 4);
  nm::AlbedoAsset albedo{words<8>({3, 2}), nm::Bytes(3 * 2 * 4, 0x80)};
  asset.data = nm::Standard{siren(6, 2, 16, 3.0f, seed + 1), siren(4, 1, 8, 10.0f, seed), albedo};
  return asset;
}

// Every half of the level's upload bytes (rows at the aligned pitch) random in [-1, 1].
inline void randomize_halves(nm::Bytes& bytes, std::mt19937& random) {
  std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint16_t h = tavik_foundation::half_from_float(draw(random));
    std::memcpy(bytes.data() + i, &h, 2);
  }
}

// A material whose shading varies over its surface: random single-level grids
// (8 x 4 offset, 16 x 16 main), a random 4 x 4 albedo, a main network of 10
// inputs and 3 outputs and an offset network of 7 inputs and 2 outputs.
inline nm::NeuralMaterialAsset random_material(std::uint32_t seed, float offset_omega) {
  std::mt19937 random(seed);
  nm::NeuralMaterialAsset asset;
  asset.name = "neural " + std::to_string(seed);
  asset.offset_texture = grid(8, 4, 1);
  randomize_halves(asset.offset_texture.input_textures[0], random);
  asset.main_texture = grid(16, 16, 1);
  randomize_halves(asset.main_texture.input_textures[0], random);
  nm::Bytes albedo(4 * 4 * 4);
  for (auto& b : albedo) b = static_cast<std::uint8_t>(random() & 0xFF);
  asset.data = nm::Standard{siren(10, 3, 16, 3.0f, seed + 1), siren(7, 2, 8, offset_omega, seed + 2),
                            nm::AlbedoAsset{words<8>({4, 4}), albedo}};
  return asset;
}

}  // namespace tavik_neubtf::testing
