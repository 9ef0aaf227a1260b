// What the bloom records: its textures, its passes in order with their push
// constants and dispatches, and the blur grid of each level.

#include "tavik_render_pass_bloom/bloom.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_render_pass_bloom {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

using Size = std::array<std::uint32_t, 2>;

// The height of 3 goes to 2, then 1, and stays there while the width is still shrinking.
TEST(Bloom, LevelSizesHalveUpwardsAndStayAtOne) {
  const auto small = blur_level_sizes(100, 3);
  const std::array<Size, kBlurLevels> expected_small{{{50, 2}, {25, 1}, {13, 1}, {7, 1}, {4, 1}, {2, 1}, {1, 1}}};
  EXPECT_EQ(small, expected_small);
  // An odd width: the half-size texture has 960 columns, the level-0 grid 961.
  EXPECT_EQ(blur_level_sizes(1921, 1080)[0], (Size{961, 540}));
  EXPECT_EQ(pack_size(1921, 1080), (1921u << 16) | 1080u);
  // The height wraps to 4464 and the width of 3 is left intact.
  EXPECT_EQ(pack_size(3, 70000), (3u << 16) | (70000u & 0xFFFFu));
}

TEST(Bloom, RecordsLuminanceDownsampleBlursAndResolve) {
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  // A 100 × 40 colour halves to 50 × 20, which is too small for seven levels, so this test covers
  // the shortened chain.
  const rg::RenderGraphTexture color = graph.create_texture(
      "Scene", rg::TextureDesc::create(rg::TextureDimension::d2(100, 40), api::TextureFormat::R16g16b16a16Sfloat,
                                       api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  const BloomSettings settings{12.0f, 0.5f, 2.0f};
  const BloomResult result = Bloom::render(settings, pipelines, graph, color, nullptr);
  EXPECT_EQ(result.output.desc.width, 100u);
  EXPECT_EQ(result.output.desc.format, api::TextureFormat::R11g11b10Ufloat);
  EXPECT_EQ(result.working[0].desc.width, 50u);
  EXPECT_EQ(result.working[2].desc.width, 100u);
  // The luminance texture keeps the full size, so its chain is one mip longer than that of the
  // ping-pong textures.
  EXPECT_EQ(result.working[2].desc.mip_levels, 7u);

  const auto& passes = graph.passes();
  // 50 × 20 holds six mips, so six levels are blurred.
  constexpr std::uint32_t kLevels = 6;
  EXPECT_EQ(result.working[0].desc.mip_levels, kLevels);
  // One luminance pass, two from the downsampler, a horizontal and vertical pair for each of six
  // levels, and the resolve: 16 passes.
  ASSERT_EQ(passes.size(), 1u + 2u + 2u * kLevels + 1u);
  const auto words = [&](std::size_t i) {
    const auto w = passes[i].push_constants.words();
    return std::vector<std::uint32_t>(w.begin(), w.end());
  };
  // `std::get` throws if the pass is not a dispatch, which fails the test.
  const auto dispatch = [&](std::size_t i) {
    const auto& d = std::get<rg::pass_kind::Dispatch>(passes[i].kind);
    return std::array{d.x, d.y, d.z};
  };
  EXPECT_EQ(passes[0].name.view(), "Luminance pass");
  EXPECT_EQ(words(0), (std::vector<std::uint32_t>{pack_size(100, 40), std::bit_cast<std::uint32_t>(12.0f),
                                                  std::bit_cast<std::uint32_t>(0.5f)}));
  // 100 / 16 and 40 / 16, both rounded up.
  EXPECT_EQ(dispatch(0), (std::array<std::uint32_t, 3>{7, 3, 1}));
  // A null depth still takes up binding 1 as an empty entry, so the luminance target after it
  // keeps its slot.
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(passes[0].bindings[1]));
  EXPECT_EQ(passes[2].name.view(), "Single pass downsampler");

  // Both tables list all seven grid levels, but the loop stops at `kLevels`, so the last entry is
  // not compared.
  const std::array<std::uint32_t, kBlurLevels> widths{50, 25, 13, 7, 4, 2, 1};
  const std::array<std::uint32_t, kBlurLevels> heights{20, 10, 5, 3, 2, 1, 1};
  for (std::uint32_t level = 0; level < kLevels; ++level) {
    // Passes 0 to 2 come before the blurs, so level 0 sits at 3 and 4, and level 5 at 13 and 14,
    // just before the resolve at 15.
    const std::size_t horizontal = 3 + 2 * level;
    const std::size_t vertical = horizontal + 1;
    EXPECT_EQ(passes[horizontal].name.view(), "blur horizontal");
    EXPECT_EQ(passes[vertical].name.view(), "blur vertical");
    const std::uint32_t size = pack_size(widths[level], heights[level]);
    // Level 0 reads mip 0 of the luminance texture; level 3 reads mip 2, the level above it.
    EXPECT_EQ(words(horizontal), (std::vector<std::uint32_t>{size, level == 0 ? 0 : level - 1, 0})) << level;
    EXPECT_EQ(words(vertical), (std::vector<std::uint32_t>{size, level, 1})) << level;
    EXPECT_EQ(dispatch(vertical), (std::array<std::uint32_t, 3>{(widths[level] + 7) / 8, (heights[level] + 7) / 8, 1}));
    // Binding 0 is the blur's source and binding 1 its target, bound as a single mip.
    const auto& written = std::get<rg::binding::ReadWriteMip>(passes[vertical].bindings[1]);
    EXPECT_EQ(written.mip_level, level);
  }
  EXPECT_EQ(passes.back().name.view(), "resolve bloom");
  // The two zeros are the bit pattern of an offset of 0.0f, and the last word is the scale of 1:
  // the frame's whole view.
  EXPECT_EQ(words(passes.size() - 1),
            (std::vector<std::uint32_t>{pack_size(100, 40), std::bit_cast<std::uint32_t>(2.0f), kLevels, 0, 0,
                                        std::bit_cast<std::uint32_t>(1.0f)}));
}

}  // namespace
}  // namespace tavik_render_pass_bloom
