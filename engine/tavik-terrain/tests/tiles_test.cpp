// The arithmetic of terrain pages: tile parameters, the input level, the
// input region, staging regions and the kernel's constant block.
#include <gtest/gtest.h>

#include <cmath>

#include "tavik_terrain/tiles.hpp"

namespace tavik_terrain {
namespace {

namespace vt = tavik_virtual_texture;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;

// The rectangle's width and height count 4 x 4 blocks, not texels: the 130 x 66 job below covers
// 520 x 264 texels. Fields other than the format and rectangle keep their defaults, so a test sets
// whatever else it depends on.
TerrainTileJob job_of(vt::CacheFormat format, std::uint32_t width, std::uint32_t height) {
  TerrainTileJob job;
  job.cache_format = format;
  job.atlas_rect = {0, 0, width, height};
  return job;
}

// Origin and size have different x and y values, so swapped components would fail the round trip.
TEST(TerrainTileParams, RoundTripAndRolesAbove2CarryNoParams) {
  const auto params = decode_tile_params(encode_tile_params(2, {100, 50}, 512, {3, 7}));
  ASSERT_TRUE(params);
  EXPECT_EQ(params->role, 2u);
  EXPECT_EQ(params->origin, (std::array<float, 2>{100, 50}));
  EXPECT_EQ(params->scale, 512.0f);
  EXPECT_EQ(params->size, (std::array<float, 2>{3, 7}));
  // Role 2 above is the highest role that decodes; 3 is the first one refused, and an all-ones
  // word is refused too instead of being cut down to a valid role.
  EXPECT_FALSE(decode_tile_params({3, 0, 0, 0}));
  EXPECT_FALSE(decode_tile_params({0xFFFFFFFF, 0, 0, 0}));
}

// The expected level is log2(sqrt(2) * footprint) - 1.8, kept within 0 to 9. In the second row
// 4096 / 1024 gives a footprint of 4, so the level is 2.5 - 1.8 = 0.7; dividing by the height of
// 512 would give 1.7. The first row has a footprint of 0.5, which lands at -2.3 and is raised to
// 0.
TEST(TerrainInputLevel, FollowsTheFootprintBiasedAndClamped) {
  const struct {
    float scale;
    std::array<float, 2> size;
    std::uint32_t width, height;
    double level;
  } cases[] = {
      {512, {1, 1}, 1024, 1024, 0.0},  // finer than the output: level 0
      {4096, {1, 1}, 1024, 512, std::log2(1.4142135623730951 * 4) - 1.8},
      {1024, {8, 2}, 1024, 1024, std::log2(1.4142135623730951 * 8) - 1.8},  // the larger side counts
      {65535, {65535, 1}, 1, 1, 9.0},                                       // clamped to 9
      {0, {1, 1}, 1024, 1024, 0.0},                                         // log2 of 0 lifted to 0
  };
  for (const auto& c : cases) {
    const TileParams params{.role = 0, .origin = {}, .scale = c.scale, .size = c.size};
    EXPECT_FLOAT_EQ(input_mip_level(params, c.width, c.height), static_cast<float>(c.level)) << c.scale;
  }
}

// Both ends are texel centres, hence the half. The first x is -3.5 / 1024 * 512 + 100 = 98.25 and
// the last is 515.5 / 1024 * 512 + 100 = 357.75. The page starts 4 texels before the mip, and the
// region follows it below the tile origin of 100 without being clamped.
TEST(TerrainInputRegion, MapsTheFirstAndLastTexelOfThePage) {
  TerrainTileJob job = job_of(vt::CacheFormat::Bc1Srgb, 130, 66);
  job.params = TileParams{.role = 0, .origin = {100, 50}, .scale = 512, .size = {1, 1}};
  job.texel_origin = {-4, -4};
  job.mip_size = {1024, 1024};
  const InputRegion region = input_region(job);
  EXPECT_DOUBLE_EQ(region.first[0], (-3.5) / 1024 * 512 + 100);
  EXPECT_DOUBLE_EQ(region.last[0], (-4 + 520 - 1 + 0.5) / 1024 * 512 + 100);
  EXPECT_DOUBLE_EQ(region.first[1], (-3.5) / 1024 * 512 + 50);
  EXPECT_DOUBLE_EQ(region.last[1], (-4 + 264 - 1 + 0.5) / 1024 * 512 + 50);
}

// A row of 10 blocks takes 80 bytes and is padded to 256, so 10 rows take 2560 bytes. That is
// already a multiple of 512, which lets the next region start there with no gap.
TEST(TerrainStaging, RegionsArePitchedTo256AndStartOn512) {
  // Two 10 x 10 jobs of an 8-byte format around one that writes directly.
  const std::vector<TerrainTileJob> jobs = {
      job_of(vt::CacheFormat::Bc1Srgb, 10, 10), job_of(vt::CacheFormat::Bc5, 130, 66),
      job_of(vt::CacheFormat::Bc1Linear, 10, 10), job_of(vt::CacheFormat::Etc2EacRgbaSrgb, 17, 3)};
  // A true flag marks a job that writes directly. It takes no staging space but keeps an empty
  // slot, so regions and jobs share their indices.
  const StagingPlan plan = plan_staging(jobs, {false, true, false, false});
  ASSERT_EQ(plan.regions.size(), 4u);
  // This has to be an ASSERT, since the lines below dereference these optionals.
  ASSERT_TRUE(plan.regions[0] && plan.regions[2] && plan.regions[3]);
  EXPECT_FALSE(plan.regions[1]);
  EXPECT_EQ(plan.regions[0]->offset, 0u);
  EXPECT_EQ(plan.regions[0]->row_pitch, 256u);
  EXPECT_EQ(plan.regions[0]->block_size, 8u);
  EXPECT_EQ(plan.regions[2]->offset, 2560u);
  EXPECT_EQ(plan.regions[2]->row_pitch, 256u);
  // 2560 + 2560 = 5120 is on 512; 17 blocks of 16 bytes are 272, pitched to 512.
  EXPECT_EQ(plan.regions[3]->offset, 5120u);
  EXPECT_EQ(plan.regions[3]->row_pitch, 512u);
  EXPECT_EQ(plan.regions[3]->block_size, 16u);
  EXPECT_EQ(plan.total_size, 5120u + 3 * 512);
  EXPECT_EQ(plan_staging(jobs, {true, true, true, true}).total_size, 0u);
}

// The sRGB and linear variants of a format share one encoding number. An empty optional means that
// no encoding exists, which differs from encoding 0.
TEST(TerrainBlockEncoding, OnlyBc1Bc5AndEtc2RgbaAreGenerated) {
  const struct {
    vt::CacheFormat format;
    std::optional<std::uint32_t> encoding;
  } cases[] = {
      {vt::CacheFormat::Bc1Srgb, 0},
      {vt::CacheFormat::Bc1Linear, 0},
      {vt::CacheFormat::Bc5, 1},
      {vt::CacheFormat::Etc2EacRgbaSrgb, 2},
      {vt::CacheFormat::Etc2EacRgbaLinear, 2},
      {vt::CacheFormat::Bc7Srgb, {}},
      {vt::CacheFormat::Bc7Linear, {}},
      {vt::CacheFormat::Bc4, {}},
      {vt::CacheFormat::R16, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(block_encoding(c.format), c.encoding) << vt::cache_format_name(c.format);
}

// Layer 2 stays unset, so it reads -1 in both arrays. Layer 1 keeps 20 in layer_first for roles 1
// and 2 while its layer_role is -1, which keeps a missing texture distinguishable from a missing
// layer.
TEST(TerrainConstants, ALayerWithOnlyItsFirstTextureReadsNothingForRoles1And2) {
  ResolvedInputs inputs;
  inputs.globals = {7, 8};
  inputs.layers[0] = ResolvedLayer{10, 11, 12};
  inputs.layers[1] = ResolvedLayer{20, std::nullopt, std::nullopt};
  inputs.layers[3] = ResolvedLayer{30, std::nullopt, 32};
  const struct {
    std::uint32_t role;
    std::array<std::int32_t, 4> first, role_ids;
  } cases[] = {
      {0, {10, 20, -1, 30}, {10, 20, -1, 30}},
      {1, {10, 20, -1, 30}, {11, -1, -1, -1}},
      {2, {10, 20, -1, 30}, {12, -1, -1, 32}},
  };
  for (const auto& c : cases) {
    TerrainTileJob job = job_of(vt::CacheFormat::Bc5, 130, 66);
    job.params = TileParams{.role = c.role, .origin = {3, 4}, .scale = 4096, .size = {1, 1}};
    job.atlas_rect = {260, 66, 130, 66};
    job.texel_origin = {-4, 252};
    job.mip_size = {2048, 1024};
    const TerrainTileConstants constants = make_constants(job, inputs, std::nullopt);
    EXPECT_EQ(constants.layer_first, c.first) << "role " << c.role;
    EXPECT_EQ(constants.layer_role, c.role_ids) << "role " << c.role;
    EXPECT_EQ(constants.role, c.role);
    EXPECT_EQ(constants.encoding, 1u);
    EXPECT_EQ(constants.global_input, 7u);
    // The signed origin -4 is stored as its unsigned bit pattern, 0xFFFFFFFC.
    EXPECT_EQ(constants.texel_rect, (std::array<std::uint32_t, 4>{0xFFFFFFFC, 252, 2048, 1024}));
    EXPECT_EQ(constants.atlas_rect, job.atlas_rect);
    EXPECT_EQ(constants.staging_pitch, 0u) << "direct";
    EXPECT_FLOAT_EQ(constants.input_mip, input_mip_level(job.params, 2048, 1024));
  }
  TerrainTileJob staged = job_of(vt::CacheFormat::Bc1Srgb, 10, 10);
  const TerrainTileConstants constants = make_constants(staged, inputs, StagingRegion{2560, 256, 8});
  // Staging offsets and pitches reach the kernel in blocks, not bytes: 2560 / 8 = 320 and 256 / 8
  // = 32. A pitch of 0 stands for a direct write, as checked above.
  EXPECT_EQ(constants.staging_origin, 320u);
  EXPECT_EQ(constants.staging_pitch, 32u);
}

}  // namespace
}  // namespace tavik_terrain
