// The procedural water normal map on lavapipe (validation and synchronization
// checks on): level 0 equals a CPU evaluation of the wave model texel for
// texel, every other level is the 2×2 average of the level above, and the
// texture is made once and then regenerated in place; the slopes do not
// repeat in rows and stay within their bound.
#include "tavik_procedural_textures/water_normals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "tavik_procedural_textures/testing/generate.hpp"
#include "tavik_procedural_textures/testing/wave_settings.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_procedural_textures {
namespace {

namespace rg = tavik_render_graph;

using Level = std::vector<std::array<std::uint8_t, 2>>;

std::uint32_t extent(std::uint32_t level) { return std::max(kWaterNormalsSize >> level, 1u); }

constexpr float kTau = 6.28318530717959f;

std::uint32_t wave_hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
float wave_unit(std::uint32_t x) { return static_cast<float>(wave_hash(x) >> 8) / 16777216.0f; }

int base_cycles(const WaterWaveConstants& w) {
  return std::max(1, static_cast<int>(std::floor(w.frequency * 32.0f + 0.5f)));
}

// The stored texel of the wave model, operation for operation as the kernel computes it.
std::array<std::uint8_t, 2> cpu_texel(const WaterWaveConstants& w, int x, int y, float time) {
  const int size = static_cast<int>(kWaterNormalsSize);
  float gx = 0.0f, gy = 0.0f;
  float amplitude = w.height / static_cast<float>(kWaterWavesPerOctave);
  for (std::uint32_t octave = 0; octave < std::min(w.complexity, kMaxWaterOctaves); ++octave) {
    const auto cycles = static_cast<float>(base_cycles(w) << octave);
    for (std::uint32_t j = 0; j < kWaterWavesPerOctave; ++j) {
      const std::uint32_t seed = (octave * kWaterWavesPerOctave + j) * 3u;
      const float angle = kTau * (static_cast<float>(j) + wave_unit(seed)) / static_cast<float>(kWaterWavesPerOctave);
      const float magnitude = cycles * std::exp2(wave_unit(seed + 1) - 0.5f);
      int kx = static_cast<int>(std::floor(magnitude * std::cos(angle) + 0.5f));
      const int ky = static_cast<int>(std::floor(magnitude * std::sin(angle) + 0.5f));
      if (kx == 0 && ky == 0) kx = 1;
      const int along = (kx * x + ky * y) & (size - 1);
      const float drift = w.speed * std::sqrt(static_cast<float>(kx * kx + ky * ky)) * 0.1f * time;
      const float unwrapped =
          static_cast<float>(along) / static_cast<float>(size) + wave_unit(seed + 2) + (drift - std::floor(drift));
      const float phase = unwrapped - std::floor(unwrapped);
      const float slope = amplitude * kTau / kWaterTileLength * std::cos(kTau * phase);
      gx += static_cast<float>(kx) * slope;
      gy += static_cast<float>(ky) * slope;
    }
    amplitude *= w.detail_weight;
  }
  gx *= w.roughness;
  gy *= w.roughness;
  const float ease = 1.0f / std::sqrt(1.0f + (gx * gx + gy * gy) / (kMaxWaterSlope * kMaxWaterSlope));
  const float nx = -gx * ease, ny = -gy * ease;
  const float inverse = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
  const auto unorm = [](float v) { return static_cast<std::uint8_t>(std::lround((v * 0.5f + 0.5f) * 255.0f)); };
  return {unorm(nx * inverse), unorm(ny * inverse)};
}

// The slope (x and y over z) a stored texel holds.
std::array<double, 2> stored_slope(const std::array<std::uint8_t, 2>& texel) {
  const double nx = texel[0] / 127.5 - 1.0, ny = texel[1] / 127.5 - 1.0;
  const double nz = std::sqrt(std::max(1e-6, 1.0 - nx * nx - ny * ny));
  return {nx / nz, ny / nz};
}

// In-place radix-2 transform of `n` values `stride` apart.
void fft(std::complex<double>* values, std::size_t n, std::size_t stride, bool inverse) {
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i * stride], values[j * stride]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = (inverse ? -2.0 : 2.0) * std::numbers::pi / static_cast<double>(length);
    for (std::size_t i = 0; i < n; i += length) {
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> turn = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> u = values[(i + k) * stride];
        const std::complex<double> v = values[(i + k + length / 2) * stride] * turn;
        values[(i + k) * stride] = u + v;
        values[(i + k + length / 2) * stride] = u - v;
      }
    }
  }
}

void fft_2d(std::vector<std::complex<double>>& grid, std::size_t n, bool inverse) {
  for (std::size_t row = 0; row < n; ++row) fft(&grid[row * n], n, 1, inverse);
  for (std::size_t column = 0; column < n; ++column) fft(&grid[column], n, n, inverse);
}

// The circular autocorrelation of the slope field (both components, means
// removed), divided by its value at no shift: one value per shift.
std::vector<double> slope_autocorrelation(const Level& level) {
  const std::size_t n = kWaterNormalsSize;
  std::vector<double> power(n * n, 0.0);
  for (std::size_t k = 0; k < 2; ++k) {
    std::vector<std::complex<double>> grid(n * n);
    for (std::size_t i = 0; i < n * n; ++i) grid[i] = stored_slope(level[i])[k];
    fft_2d(grid, n, false);
    grid[0] = 0.0;
    for (std::size_t i = 0; i < n * n; ++i) power[i] += std::norm(grid[i]);
  }
  std::vector<std::complex<double>> grid(power.begin(), power.end());
  fft_2d(grid, n, true);
  std::vector<double> correlation(n * n);
  for (std::size_t i = 0; i < n * n; ++i) correlation[i] = grid[i].real() / grid[0].real();
  return correlation;
}

struct WaveCase {
  const char* name;
  WaterWaveConstants settings;
  float time;
  bool steep = false;  // whether the unbounded slopes would pass the bound nearly everywhere
};

class WaterNormalsGpuTest : public rg::gpu_testing::GpuFrameTest, public ::testing::WithParamInterface<WaveCase> {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    saved_ = water_wave_settings();
    testing::set_water_wave_settings(GetParam().settings);
  }
  void TearDown() override {
    testing::set_water_wave_settings(saved_);
    GpuFrameTest::TearDown();
  }

  // One generation on a command buffer of its own, as the world records it.
  void generate(ProceduralTextures& textures, float time) {
    testing::generate_and_wait(textures, device(), shaders(), time);
  }

  std::vector<Level> read_mips(const std::shared_ptr<api::Texture>& texture) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture in_graph = graph.import_texture(texture);
    const api::TextureCreateDesc& desc = in_graph.desc;
    const rg::RenderGraphBuffer copy = graph.create_buffer("water normal mips", desc.size_in_bytes(),
                                                           {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Copy water normal mips").copy_texture_to_buffer(in_graph, copy);
    const std::uint64_t number = graph.enqueue_readback(std::span(&copy, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<Level> levels;
    if (!contents) return levels;
    const std::span<const std::byte> bytes = contents->buffers.at(0)->mapped_contents();
    for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
      const std::uint32_t e = extent(mip);
      const std::uint64_t offset = desc.mip_level_offset_in_bytes(mip);
      const std::uint64_t pitch = desc.format.aligned_row_pitch(e);
      Level level(std::size_t{e} * e);
      for (std::uint32_t y = 0; y < e; ++y) std::memcpy(&level[y * e], bytes.data() + offset + y * pitch, e * 2);
      levels.push_back(std::move(level));
    }
    return levels;
  }

  WaterWaveConstants saved_;
};

TEST_P(WaterNormalsGpuTest, LevelZeroFollowsTheWaveModelAndEveryMipAveragesTheLevelAbove) {
  const WaveCase& c = GetParam();
  ProceduralTextures textures;
  EXPECT_EQ(textures.water_normals_handle(), 0xFFFFFFFFu);
  generate(textures, c.time - 1.0f);
  const std::shared_ptr<api::Texture> first = textures.water_normals();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->desc(), water_normals_desc());
  generate(textures, c.time);
  EXPECT_EQ(textures.water_normals(), first) << "the texture is made once";
  EXPECT_EQ(textures.water_normals_handle(), first->render_handle().index());

  const std::vector<Level> levels = read_mips(first);
  ASSERT_EQ(levels.size(), kWaterNormalsMips);
  std::size_t mismatches = 0;
  for (int y = 0; y < static_cast<int>(kWaterNormalsSize); ++y) {
    for (int x = 0; x < static_cast<int>(kWaterNormalsSize); ++x) {
      const auto got = levels[0][y * kWaterNormalsSize + x];
      const auto want = cpu_texel(c.settings, x, y, c.time);
      const float nx = got[0] / 127.5f - 1.0f, ny = got[1] / 127.5f - 1.0f;
      const bool unit = nx * nx + ny * ny <= 1.0f + 2.0f / 127.5f;
      if ((std::abs(got[0] - want[0]) > 1 || std::abs(got[1] - want[1]) > 1 || !unit) && mismatches++ < 8) {
        ADD_FAILURE() << "texel (" << x << ", " << y << "): (" << +got[0] << ", " << +got[1] << ") != (" << +want[0]
                      << ", " << +want[1] << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The waves move the normals away from straight up (a root-mean-square slope of 0.076 with the defaults).
  double square_slopes = 0.0;
  for (const auto& texel : levels[0]) {
    const auto [sx, sy] = stored_slope(texel);
    square_slopes += sx * sx + sy * sy;
  }
  EXPECT_GT(std::sqrt(square_slopes / static_cast<double>(levels[0].size())), 0.04);

  for (std::uint32_t mip = 1; mip < kWaterNormalsMips; ++mip) {
    const std::uint32_t e = extent(mip), above = extent(mip - 1);
    for (std::uint32_t y = 0; y < e; ++y) {
      for (std::uint32_t x = 0; x < e; ++x) {
        for (std::uint32_t k = 0; k < 2; ++k) {
          const auto at = [&](std::uint32_t ax, std::uint32_t ay) {
            return static_cast<float>(levels[mip - 1][ay * above + ax][k]);
          };
          const float average =
              (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4.0f;
          const float got = levels[mip][y * e + x][k];
          if (std::abs(got - average) > 1.0f && mismatches++ < 8) {
            ADD_FAILURE() << "level " << mip << " texel (" << x << ", " << y << ") channel " << k << ": " << got
                          << " != " << average;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The slopes of level 0 do not repeat in rows: beyond half the longest
// octave's wavelength no shift of the map brings its slopes back into step
// (the autocorrelation stays below kMostCorrelation), and no texel tilts
// further than the slope bound. Plane waves along a few axes with whole-cycle
// phases repeat the whole map at a shift of half the tile (a correlation of 1);
// this model's highest beyond that distance, before the slopes are eased,
// is 0.47 with the defaults, 0.32 with six rough octaves and 0.06 for one
// long octave.
TEST_P(WaterNormalsGpuTest, TheSlopesShowNoLatticeAndStayWithinTheirBound) {
  constexpr double kMostCorrelation = 0.7;
  const WaveCase& c = GetParam();
  ProceduralTextures textures;
  generate(textures, c.time);
  const std::vector<Level> levels = read_mips(textures.water_normals());
  ASSERT_EQ(levels.size(), kWaterNormalsMips);

  const std::vector<double> correlation = slope_autocorrelation(levels[0]);
  const int n = static_cast<int>(kWaterNormalsSize);
  const double near = 0.5 * n / base_cycles(c.settings);
  double most = 0.0;
  std::array<int, 2> at{};
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const int dx = std::min(x, n - x), dy = std::min(y, n - y);
      if (std::hypot(dx, dy) <= near || correlation[y * n + x] <= most) continue;
      most = correlation[y * n + x];
      at = {x, y};
    }
  }
  EXPECT_LT(most, kMostCorrelation) << "the slopes repeat at a shift of (" << at[0] << ", " << at[1] << ")";

  // One code of the stored normal moves the slope by at most about 0.01 near the bound.
  std::vector<double> slopes;
  for (const auto& texel : levels[0]) {
    const auto [sx, sy] = stored_slope(texel);
    slopes.push_back(std::hypot(sx, sy));
  }
  std::ranges::sort(slopes);
  EXPECT_LE(slopes.back(), kMaxWaterSlope + 0.015);
  // Where the waves would be steeper, the bound holds them just under it rather than cutting the spectrum.
  if (c.steep) {
    EXPECT_GT(slopes[slopes.size() * 9 / 10], 0.8 * kMaxWaterSlope);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, WaterNormalsGpuTest,
                         ::testing::Values(WaveCase{"Defaults", {3, 0.15f, 2.0f, 1.5f, 0.2f, 0.25f}, 12.5f},
                                           WaveCase{"SixOctavesRough", {6, 0.4f, 7.5f, 0.3f, 0.45f, 0.6f}, 3.25f, true},
                                           WaveCase{"OneLongSteepWave", {1, 0.5f, 8.0f, 2.0f, 0.03f, 0.2f}, 100.75f}),
                         [](const ::testing::TestParamInfo<WaveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik_procedural_textures
