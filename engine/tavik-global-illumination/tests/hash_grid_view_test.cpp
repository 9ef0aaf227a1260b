// The hash-grid view's recording: one pass over the depth's size, its
// constants, the cache's 22 slots, the depth and the view, ordered after the
// diffuse result.
#include "tavik_global_illumination/hash_grid_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_global_illumination {
namespace {

namespace api = tavik_render_backend_api;

using Groups = std::array<std::uint32_t, 3>;

// The view is only recorded here, on a test device with named pipelines. The graph is neither
// compiled nor run, so the checks read the pass record itself.
TEST(HashGridViewTest, OnePassOverTheDepthsSizeBindsItsConstantsTheCacheTheDepthAndTheView) {
  // The group counts are the size over 8, rounded up: 1920 / 8 = 240 and 1080 / 8 = 135 come out
  // even, while 1366 / 8 = 170.75 must give 171 or the last columns would get no group.
  for (const auto& [width, height, groups] :
       {std::tuple{1920u, 1080u, Groups{240, 135, 1}}, std::tuple{1366u, 768u, Groups{171, 96, 1}}}) {
    SCOPED_TRACE(width);
    tavik_render_graph::testing::TestDevice device;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
    tavik_mesh_picker::testing::NamedPipelines pipelines;
    tavik_radiance_cache::RadianceCache cache(graph.store(), {0.5f, 1024, 8, 2.0f, 8, 16});
    const tavik_radiance_cache::HashGridCache frame = cache.create_buffers(graph, pipelines, {}, 1);
    const auto texture = [&](const char* name) {
      return graph.create_texture(
          rg::DebugName::borrowed(name),
          rg::TextureDesc::simple(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat));
    };
    const rg::RenderGraphTexture depth = texture("Depth Target");
    const rg::RenderGraphTexture diffuse = texture("Diffuse result");
    std::array<float, 16> matrix{};
    // Sixteen different values, 0.5 to 15.5, so a transposed or shifted matrix fails the
    // comparison below.
    for (std::size_t i = 0; i < matrix.size(); ++i) matrix[i] = float(i) + 0.5f;
    // Counted after the cache's buffers are created, so passes recorded by that step don't count
    // towards the view's one.
    const std::size_t before = graph.passes().size();
    const rg::RenderGraphTexture view =
        visualize_hash_grid_cache(graph, pipelines, frame, {&depth, &diffuse, matrix, {0.5f, 0.25f, 2.0f}});
    EXPECT_EQ(view.desc.width, width);
    EXPECT_EQ(view.desc.height, height);
    EXPECT_EQ(view.desc.format, api::TextureFormat::R16g16b16a16Sfloat);
    const auto& labels = graph.resource_debug_name_to_index_map();
    // Matched by prefix, so a label that carries something after the name still passes.
    EXPECT_TRUE(
        std::ranges::any_of(labels, [](const auto& entry) { return entry.first.starts_with(kHashGridViewTexture); }));
    // Must stop the test on failure, since back() below is taken to be the view's pass.
    ASSERT_EQ(graph.passes().size(), before + 1);
    const rg::PassRecord& pass = graph.passes().back();
    EXPECT_EQ(pass.name.view(), kHashGridViewPass);
    const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->pipeline->name(), std::string(kHashGridViewKernel) + "#0");
    EXPECT_EQ((Groups{dispatch->x, dispatch->y, dispatch->z}), groups);

    // The record: W, H, two zeros, the matrix, the camera position, a zero.
    const auto& constants = std::get<rg::binding::Constants>(pass.bindings.front()).bytes;
    // 4 + 16 + 3 + 1 = 24 words of 4 bytes. The size is asserted because the copy below reads 96
    // bytes whatever the record holds.
    ASSERT_EQ(constants.size(), 96u);
    std::array<std::uint32_t, 24> words{};
    std::memcpy(words.data(), constants.data(), 96);
    EXPECT_EQ(words[0], width);
    EXPECT_EQ(words[1], height);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
    EXPECT_EQ(std::memcmp(&words[4], matrix.data(), 64), 0);
    const std::array<float, 3> camera{0.5f, 0.25f, 2.0f};
    EXPECT_EQ(std::memcmp(&words[20], camera.data(), 12), 0);
    EXPECT_EQ(words[23], 0u);

    // Then the cache's 22 slots, the depth, and the view as the one written texture.
    ASSERT_GE(pass.bindings.size(), 3u);
    std::size_t cache_slots = 0;
    // Skips the leading constants and the last two bindings, which are checked on their own.
    for (std::size_t i = 1; i + 2 < pass.bindings.size(); ++i) {
      const auto* words = std::get_if<rg::binding::Constants>(&pass.bindings[i]);
      // A constants binding counts one slot per 4-byte word, any other binding counts one, so the
      // sum doesn't depend on how the cache groups its constants.
      cache_slots += words != nullptr ? words->bytes.size() / 4 : 1;
    }
    EXPECT_EQ(cache_slots, 22u);
    EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(pass.bindings[pass.bindings.size() - 2]));
    EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(pass.bindings.back()));
  }
}

}  // namespace
}  // namespace tavik_global_illumination
