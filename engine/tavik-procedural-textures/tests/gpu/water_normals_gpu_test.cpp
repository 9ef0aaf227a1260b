// The procedural water normal map on lavapipe (validation and synchronization
// checks on): level 0 equals a CPU evaluation of the wave model texel for
// texel, every other level is the 2×2 average of the level above, and the
// texture is made once and then regenerated in place.
#include "tavik_procedural_textures/water_normals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The stored texel of the wave model, operation for operation as the kernel computes it.
std::array<std::uint8_t, 2> cpu_texel(const WaterWaveConstants& w, int x, int y, float time) {
  constexpr float kTau = 6.28318530717959f;
  const int size = static_cast<int>(kWaterNormalsSize);
  const int base_cycles = std::max(1, static_cast<int>(std::round(w.frequency * 32.0f)));
  float gx = 0.0f, gy = 0.0f;
  float amplitude = w.height;
  int cycles = base_cycles;
  for (std::uint32_t i = 0; i < std::min(w.complexity, kMaxWaterWaves); ++i) {
    const auto [dx, dy] = kWaterWaveDirections[i];
    const int along = ((dx * x + dy * y) * cycles) & (size - 1);
    const float drifting = w.speed * std::sqrt(static_cast<float>(cycles)) * 0.1f * time;
    const float drift = drifting - std::floor(drifting);
    const float phase = static_cast<float>(along) / static_cast<float>(size) + drift;
    const float slope = amplitude * kTau * static_cast<float>(cycles) / kWaterTileLength * std::cos(kTau * phase);
    gx += static_cast<float>(dx) * slope;
    gy += static_cast<float>(dy) * slope;
    amplitude *= w.detail_weight;
    cycles *= 2;
  }
  const float nx = -w.roughness * gx, ny = -w.roughness * gy;
  const float inverse = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
  const auto unorm = [](float v) { return static_cast<std::uint8_t>(std::lround((v * 0.5f + 0.5f) * 255.0f)); };
  return {unorm(nx * inverse), unorm(ny * inverse)};
}

struct WaveCase {
  const char* name;
  WaterWaveConstants settings;
  float time;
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
  // The waves move the normals away from straight up.
  EXPECT_GT(std::ranges::count_if(levels[0], [](const auto& t) { return std::abs(t[0] - 128) > 8; }),
            static_cast<std::ptrdiff_t>(levels[0].size() / 4));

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

INSTANTIATE_TEST_SUITE_P(Settings, WaterNormalsGpuTest,
                         ::testing::Values(WaveCase{"Defaults", {3, 0.15f, 2.0f, 1.5f, 0.2f, 0.25f}, 12.5f},
                                           WaveCase{"SixOctavesRough", {6, 0.4f, 7.5f, 0.3f, 0.45f, 0.6f}, 3.25f},
                                           WaveCase{"OneLongSteepWave", {1, 0.5f, 8.0f, 2.0f, 0.03f, 0.2f}, 100.75f}),
                         [](const ::testing::TestParamInfo<WaveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik_procedural_textures
