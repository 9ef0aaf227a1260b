// The binding order of the scene records: every slot keeps its position
// whether its optional resource is there or not.
#include "tavik_scene_runtime_api/mesh_bindings.hpp"

#include <gtest/gtest.h>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>

#include <string>
#include <vector>

namespace tavik_scene_runtime_api::mesh_bindings {
namespace {

// One letter per slot: c constant block, e empty, r read, w write.
std::string slot_kinds(const rg::PassRecord& record) {
  // A binding holds one alternative, so it adds at most one letter. One of a kind not tested here
  // would add none and shorten the string, which fails the comparison.
  std::string kinds;
  for (const rg::Binding& b : record.bindings) {
    if (std::holds_alternative<rg::binding::Constants>(b)) kinds += 'c';
    if (std::holds_alternative<rg::binding::Empty>(b)) kinds += 'e';
    if (std::holds_alternative<rg::binding::Read>(b)) kinds += 'r';
    if (std::holds_alternative<rg::binding::ReadWrite>(b)) kinds += 'w';
  }
  return kinds;
}

// Each test runs on its own fixture object, so no graph or device state carries over between
// tests.
class SceneBindingsTest : public ::testing::Test {
 protected:
  // The buffers of a test share one name; where a test needs to tell them apart, it compares
  // handles.
  rg::RenderGraphBuffer buffer() { return graph.create_buffer("b", 16, {}); }
  rg::RenderGraphTexture texture() {
    return graph.create_texture(
        "t", rg::TextureDesc::simple(rg::TextureDimension::d2(4, 4), rg::backend::TextureFormat::R8g8b8a8Unorm));
  }
  VirtualTextureSet virtual_textures(std::uint32_t mode) {
    // `mode` decides how the fourth slot of the set is bound: 0 expects a read, 1 a write.
    VirtualTextureSet set{{1, 2, 3, 4}, mode, buffer(), buffer(), buffer(), {}};
    for (std::size_t i = 0; i < VirtualTextureSet::kCacheTextures; ++i) set.textures.push_back(texture());
    return set;
  }
  // A new builder per call keeps the bindings of one check out of the record of the next.
  rg::PassBuilder pass() { return rg::PassBuilder(graph, "bind"); }

  rg::testing::TestDevice device;
  // Built from `device`, so it must stay declared after it: members are initialised in declaration
  // order and destroyed in reverse.
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
};

TEST_F(SceneBindingsTest, OptionalResourcesAndTheVirtualTextureSetKeepTheirSlots) {
  const std::string absent_set(SceneBindings::kAbsentVirtualTextureSlots, 'e');
  const std::string cache_reads(VirtualTextureSet::kCacheTextures, 'r');
  struct Case {
    const char* name;
    bool optionals;
    std::optional<std::uint32_t> virtual_texture_mode;
    std::string kinds;
  };
  // The first five letters are the scene's own slots: its constant word, an optional buffer, a
  // required buffer, then the optional texture and buffer pair. The virtual texture set, or its
  // run of empty slots, starts at slot 5.
  const std::vector<Case> cases{
      {"nothing optional", false, std::nullopt, "ceree" + absent_set},
      {"optionals present", true, std::nullopt, "crrrr" + absent_set},
      {"set reading feedback", false, 0,
       "ceree"
       "crrr" +
           cache_reads},
      {"set writing feedback", true, 1,
       "crrrr"
       "crrw" +
           cache_reads},
  };
  for (const Case& c : cases) {
    SceneBindings scene{7, std::nullopt, buffer(), {}, std::nullopt};
    if (c.optionals) scene = SceneBindings{7, buffer(), buffer(), {texture(), buffer()}, std::nullopt};
    // Must follow the assignment above, which replaces the whole scene and would clear the set
    // again.
    if (c.virtual_texture_mode) scene.virtual_texturing = virtual_textures(*c.virtual_texture_mode);
    const auto bound = scene.bind_to_pass(pass());
    EXPECT_EQ(slot_kinds(bound.record()), c.kinds) << c.name;
    const auto& word = std::get<rg::binding::Constants>(bound.record().bindings[0]).bytes;
    EXPECT_EQ(word.size(), 4u) << c.name;
    // Only the first byte is compared, so the word is expected with its lowest byte first.
    EXPECT_EQ(static_cast<int>(word[0]), 7) << c.name;
    if (c.virtual_texture_mode) {
      // Slot 5 is the set's own constant block, the first slot after the scene's five.
      EXPECT_EQ(std::get<rg::binding::Constants>(bound.record().bindings[5]).bytes.size(), 16u) << c.name;
    }
  }
}

TEST_F(SceneBindingsTest, SceneBuffersWithoutTheThirdReadTheFirstTwice) {
  const SceneBufferBindings without{buffer(), buffer(), std::nullopt};
  const auto bound = without.bind_to_pass(pass());
  // Stops the test on a mismatch, because the next check indexes the third binding.
  ASSERT_EQ(slot_kinds(bound.record()), "rrr");
  EXPECT_EQ(std::get<rg::binding::Read>(bound.record().bindings[2]).handle, without.world.handle.current());
  const SceneBufferBindings with{buffer(), buffer(), buffer()};
  EXPECT_EQ(std::get<rg::binding::Read>(with.bind_to_pass(pass()).record().bindings[2]).handle,
            with.previous->handle.current());
}

TEST_F(SceneBindingsTest, MeshSourcesBindEightMeshOrSevenClusterSlots) {
  // Slots 0 and 6 are left out, which gives the two empty letters in "errrrrer" below.
  MeshSlots slots{std::nullopt, buffer(), buffer(), buffer(), buffer(), buffer(), std::nullopt, buffer()};
  const RenderGraphMeshBindings mesh{std::move(slots)};
  const ClusterBindings clusters{{buffer(), buffer(), buffer(), buffer(), buffer(), buffer(), buffer()}};
  EXPECT_EQ(slot_kinds(MeshBindingsSource::choose(nullptr, &mesh).bind_to_pass(pass()).record()), "errrrrer");
  // With both sources given, the clusters win and the mesh slots are not bound.
  EXPECT_EQ(slot_kinds(MeshBindingsSource::choose(&clusters, &mesh).bind_to_pass(pass()).record()), "rrrrrrr");
  EXPECT_EQ(slot_kinds(RenderGraphMeshBindings{}.bind_to_pass(pass()).record()), "eeeeeeee");
  // A named buffer, because the reference below is made from its address.
  const rg::RenderGraphBuffer one = buffer();
  EXPECT_EQ(slot_kinds(GraphBufferRef{&one}.bind_to_pass(pass()).record()), "r");
  EXPECT_DEATH((void)MeshBindingsSource::choose(nullptr, nullptr),
               "no geometry source: neither cluster bindings nor mesh bindings exist this frame");
}

}  // namespace
}  // namespace tavik_scene_runtime_api::mesh_bindings
