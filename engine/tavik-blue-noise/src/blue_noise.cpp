/*
 * Computes three lookup tables on first use and uploads them as GPU-only storage buffers: Sobol
 * samples cut to 8 bits, a dithered scrambling tile and an all-zero ranking tile. `create` uploads
 * the tables, and `import` then registers those same buffers with a render graph. Each table is a
 * flat array of 32-bit words in 0..255 with the dimension varying fastest, so any reader must
 * index it the same way.
 */
#include "tavik_blue_noise/blue_noise.hpp"

#include <array>
#include <vector>

#include "direction_numbers.hpp"

namespace tavik_blue_noise {

namespace {

namespace api = tavik_render_backend_api;
using detail::DirectionNumbers;

constexpr std::uint32_t kBits = 8;  // log2 of the sample count

// v_1 .. v_8 of one dimension, scaled so that the top bit is 2^31: the
// initial m_k, then the recurrence of the primitive polynomial.
std::array<std::uint32_t, kBits> direction_vectors(const DirectionNumbers& numbers) {
  std::array<std::uint32_t, kBits> v{};
  const std::uint32_t s = numbers.degree;
  for (std::uint32_t k = 1; k <= kBits; ++k) {
    if (k <= s) {
      // The lowest bit of m_k lands on bit 32 - k, so m_1 = 1 gives 2^31. With a degree of 8 or
      // more every k ends here and the recurrence is not reached.
      v[k - 1] = static_cast<std::uint32_t>(numbers.initial[k - 1]) << (32 - k);
      continue;
    }
    // k > s here, so the index is at least 0 and names a vector already computed. With s = 1 and
    // v_1 = 2^31, v_2 is 2^31 ^ 2^30 = 0xC0000000.
    std::uint32_t value = v[k - s - 1] ^ (v[k - s - 1] >> s);
    for (std::uint32_t j = 1; j < s; ++j) {
      if ((numbers.coefficients >> (s - 1 - j)) & 1u) value ^= v[k - j - 1];
    }
    v[k - 1] = value;
  }
  return v;
}

std::vector<std::uint32_t> make_sobol_table() {
  std::vector<std::array<std::uint32_t, kBits>> directions;
  // `kDirectionNumbers` starts at dimension 2, so the first dimension is pushed by hand to keep
  // `directions` indexed by dimension.
  std::array<std::uint32_t, kBits> first{};
  for (std::uint32_t k = 1; k <= kBits; ++k) first[k - 1] = 1u << (32 - k);
  directions.push_back(first);
  for (const DirectionNumbers& numbers : detail::kDirectionNumbers) directions.push_back(direction_vectors(numbers));
  std::vector<std::uint32_t> table(kSobolSamples * kSobolDimensions);
  for (std::uint32_t sample = 0; sample < kSobolSamples; ++sample) {
    for (std::uint32_t dimension = 0; dimension < kSobolDimensions; ++dimension) {
      std::uint32_t x = 0;
      for (std::uint32_t bit = 0; bit < kBits; ++bit) {
        if ((sample >> bit) & 1u) x ^= directions[dimension][bit];
      }
      // Sample 3 of dimension index 1 XORs 0x80000000 and 0xC0000000 to 0x40000000, stored as 64.
      table[sample * kSobolDimensions + dimension] = x >> 24;
    }
  }
  return table;
}

// The plastic-number (R2) dither: neighbouring pixels get values far apart
// and every value is about equally frequent over the tile. Each dimension is
// shifted along the golden-ratio sequence so that dimensions decorrelate.
std::vector<std::uint32_t> make_scrambling_tile() {
  constexpr double kA1 = 0.7548776662466927;  // 1 / plastic number
  constexpr double kA2 = 0.5698402909980532;  // 1 / plastic number squared
  constexpr double kGolden = 0.6180339887498949;
  std::vector<std::uint32_t> tile(kTileSize * kTileSize * kTileDimensions);
  for (std::uint32_t y = 0; y < kTileSize; ++y) {
    for (std::uint32_t x = 0; x < kTileSize; ++x) {
      for (std::uint32_t dimension = 0; dimension < kTileDimensions; ++dimension) {
        double value = 0.5 + kA1 * x + kA2 * y + kGolden * (dimension + 1) * 37.0;
        // The sum is positive, so truncation leaves a fraction in [0, 1). Pixel (0, 0) of
        // dimension 0 goes from 23.367 to 0.367 and is stored as 94.
        value -= static_cast<double>(static_cast<std::uint64_t>(value));
        tile[(y * kTileSize + x) * kTileDimensions + dimension] = static_cast<std::uint32_t>(value * 256.0) & 0xFFu;
      }
    }
  }
  return tile;
}

std::span<const std::byte> bytes_of(std::span<const std::uint32_t> words) { return std::as_bytes(words); }

}  // namespace

std::span<const std::uint32_t> sobol_table() {
  // A function-local static is built once even under concurrent first calls, and the returned span
  // stays valid because the vector is never changed.
  static const std::vector<std::uint32_t> table = make_sobol_table();
  return table;
}

std::span<const std::uint32_t> scrambling_tile() {
  static const std::vector<std::uint32_t> tile = make_scrambling_tile();
  return tile;
}

std::span<const std::uint32_t> ranking_tile() {
  static const std::vector<std::uint32_t> tile(kTileSize * kTileSize * kTileDimensions, 0);
  return tile;
}

BlueNoiseBuffers BlueNoiseBuffers::create(api::DeviceResources& device) {
  const api::BufferCreateDesc desc{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
  BlueNoiseBuffers buffers;
  buffers.sobol = device.create_buffer_with_data(kSobolBufferName, desc, bytes_of(sobol_table()));
  buffers.scrambling = device.create_buffer_with_data(kScramblingBufferName, desc, bytes_of(scrambling_tile()));
  buffers.ranking = device.create_buffer_with_data(kRankingBufferName, desc, bytes_of(ranking_tile()));
  return buffers;
}

BlueNoiseGraphBuffers BlueNoiseBuffers::import(tavik_render_graph::RenderGraph& graph) const {
  // Separate statements make the import order visible: sobol, scrambling, ranking, which gives
  // them consecutive handles.
  auto imported_sobol = graph.import_buffer(sobol);
  auto imported_scrambling = graph.import_buffer(scrambling);
  return {std::move(imported_sobol), std::move(imported_scrambling), graph.import_buffer(ranking)};
}

}  // namespace tavik_blue_noise
