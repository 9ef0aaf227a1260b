// The TAA constants and what the first frame records.

#include "tavik_render_pass_taa/taa.hpp"

#include <gtest/gtest.h>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_render_pass_taa {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TEST(Taa, ConstantsOfAFullHdFrame) {
  const TaaConstants c = taa_constants(1920, 1080, 0.0f, 0.0f);
  EXPECT_EQ(c.jitter_x, 0.0f);
  EXPECT_EQ(c.jitter_y, 0.0f);
  EXPECT_EQ(c.width, 1920.0f);
  EXPECT_EQ(c.height, 1080.0f);
  // Exact equality holds because both sides are the same single-precision division.
  EXPECT_EQ(c.inv_width, 1.0f / 1920.0f);
  EXPECT_EQ(c.inv_height, 1.0f / 1080.0f);
  // A negative, non-zero jitter shows that the offset passes through in pixels, with its sign kept
  // and no scaling by the extent.
  EXPECT_EQ(taa_constants(8, 8, -0.25f, 0.5f).jitter_x, -0.25f);
}

// Records the graph and inspects the pass without compiling or running it, so fake pipelines and a
// test device are enough.
TEST(Taa, FirstFrameHasNoHistoryAndDispatchesOverTheDepth) {
  rg::testing::TestDevice device;
  rg::RenderGraphPersistentStore store(device);
  // The system takes its handles from the store, so it has to be built before the next line moves
  // the store into the graph.
  const TaaSystem taa(store);
  rg::RenderGraph graph{std::move(store)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  const auto texture = [&](const char* name, std::uint32_t width, std::uint32_t height) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat,
                                      api::TextureUsage::SAMPLED));
  };
  // One texel more than a multiple of eight each way, so a group count rounded down would leave
  // out the last column and row.
  const rg::RenderGraphTexture color = texture("Colour", 1921, 1081);
  const rg::RenderGraphTexture depth = texture("Depth", 1921, 1081);
  const rg::RenderGraphTexture reprojection = texture("Reprojection", 1921, 1081);
  // `reset` is false here, so the empty histories checked below come from this being the first
  // frame and not from a reset.
  const rg::RenderGraphTexture target = taa.render(pipelines, graph, {color, depth, reprojection}, 0.0f, 0.0f, false);
  EXPECT_EQ(target.desc.width, 1921u);
  EXPECT_EQ(target.desc.format, api::TextureFormat::R16g16b16a16Sfloat);
  // `render` was the last call to add a pass, so its record is at the back.
  const rg::PassRecord& pass = graph.passes().back();
  EXPECT_EQ(pass.name.view(), "TAA");
  // The colour's history and the two kept range bounds' are empty; the target
  // and the two bounds are written.
  ASSERT_EQ(pass.bindings.size(), 10u);
  EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(pass.bindings[0]));
  for (const std::size_t empty : {2u, 5u, 6u}) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(pass.bindings[empty])) << empty;
  }
  for (const std::size_t written : {4u, 7u, 8u}) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(pass.bindings[written])) << written;
  }
  EXPECT_TRUE(std::holds_alternative<rg::binding::Constants>(pass.bindings[9]));
  EXPECT_EQ(std::vector<std::uint32_t>(pass.push_constants.words().begin(), pass.push_constants.words().end()),
            std::vector<std::uint32_t>{1});
  const auto& d = std::get<rg::pass_kind::Dispatch>(pass.kind);
  // 1921 / 8 = 240.125 and 1081 / 8 = 135.125, both rounded up: 241 × 136 groups of 8 × 8 span
  // 1928 × 1088 texels.
  EXPECT_EQ((std::array{d.x, d.y, d.z}), (std::array<std::uint32_t, 3>{241, 136, 1}));
}

}  // namespace
}  // namespace tavik_render_pass_taa
