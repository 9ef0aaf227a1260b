// The visibility buffer on the recording graph: its toggles, the texel
// packing, which targets a frame creates under which toggles, and which
// passes the direct path records over the raster world's lists.
#include <gtest/gtest.h>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_feature_toggles/testing/registered_toggles.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>
#include <tavik_scene_runtime/draw_block_composer.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace tavik_visibility_buffer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace draw_block_composer = tavik_scene_runtime::draw_block_composer;

TEST(VbufferToggles, TheEightTogglesAreRegisteredWithTheirDefaults) {
  // Each row gives a toggle's identifier, value type and default as text. The comparison below is
  // against an empty string, so a failure prints the mismatches themselves instead of a bare
  // false.
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"cc93533d472a49ac", "bool", "false"}, {"f2fec7f2a885f287", "bool", "false"},
      {"ca46682e701a5353", "bool", "false"}, {"02f20dbf82dc1369", "bool", "true"},
      {"96d29eb6e136d781", "bool", "false"}, {"53e1ffafde06fc11", "f32", "400.0"},
      {"d6cc8b80257299bc", "u32", "2"},      {"8ab2803491092b28", "bool", "false"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

TEST(VbufferLayout, TexelsPackIntoTheFourChannelsAndDecodeBack) {
  struct Case {
    VbufferTexel texel;
    VbufferChannels channels;
  };
  // Channel 0 holds the lowest 16 bits of a 64-bit value. For {1, 2, 3}, 2 << 21 sets bit 22,
  // which is bit 6 of channel 1, so 64; 1 << 42 is bit 10 of channel 2, so 1024. The last two rows
  // fill one field that crosses a channel boundary: 21 ones from bit 0 give 0xFFFF and 0x1F, and
  // 21 ones from bit 21 give 0xFFE0 and 0x3FF. A shift that is off by one shows up there.
  const std::vector<Case> cases{
      {{0, 0, 0}, {0, 0, 0, 0x8000}},
      // triangle in bits 0..20, part from bit 21, node from bit 42, covered bit 63
      {{1, 2, 3}, {3, 64, 1024, 0x8000}},
      {{kMaxIndex, kMaxIndex, kMaxIndex}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {{0, 0, kMaxIndex}, {0xFFFF, 0x1F, 0, 0x8000}},
      {{0, kMaxIndex, 0}, {0, 0xFFE0, 0x3FF, 0x8000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_texel(c.texel), c.channels) << c.texel.node << " " << c.texel.mesh_part << " " << c.texel.triangle;
    EXPECT_EQ(decode_texel(c.channels), c.texel) << c.texel.node << " " << c.texel.mesh_part << " " << c.texel.triangle;
  }
  // The cleared target reads as uncovered, whatever the other channels hold.
  EXPECT_EQ(decode_texel({0, 0, 0, 0}), std::nullopt);
  // 0x7FFF sets all of channel 3 except bit 63, so this texel carries plenty of index bits and
  // still decodes to nothing. The covered bit alone decides.
  EXPECT_EQ(decode_texel({5, 6, 7, 0x7FFF}), std::nullopt);
}

TEST(VbufferLayoutDeathTest, AnIndexBeyondTwentyOneBitsStops) {
  // The first value out of range is 1 << 21. Shifted into the node field it would land on bit 63,
  // the covered bit, and read back as node 0, so encoding has to stop instead of masking or
  // wrapping.
  EXPECT_DEATH(encode_texel({kMaxIndex + 1, 0, 0}), "does not fit in 21 bits");
}

// A mesh of one part with an index buffer, so the composer gives it one block.
std::shared_ptr<tavik_model_streamer::mesh::StreamedMesh> one_part_mesh() {
  auto m = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
  // The count and the offset work together: LOD 0 has one part and starts at part 0, which is the
  // single entry of lodded_mesh_parts. Adding a part means changing the count and the resize as
  // well.
  m->num_mesh_parts_per_lod = {1};
  m->lod_part_offsets = {0};
  m->lodded_mesh_parts.resize(1);
  m->lodded_mesh_parts[0] = {.first_vertex = 0, .index_byte_offset = 0, .triangle_count = 2};
  // Two triangles take six indices, which fill 24 bytes at four bytes each.
  m->buffers.index = std::make_shared<rg::testing::TestBuffer>("indices", 24, api::BufferCreateDesc{});
  return m;
}

// Tests name just the fields they change. An empty initialiser is also what TearDown applies, so
// these values need to stay equal to the toggles' own defaults, or a test would leave a changed
// state for the next one.
struct ToggleState {
  bool separate_water = false;
  bool traced = false;
  bool wboit = true;
};

class VbufferRecordingTest : public ::testing::Test {
 protected:
  VbufferRecordingTest() { new_frame(); }
  // The toggles are global objects that outlive the fixture, so without this a test's settings
  // would carry over into whichever test runs next in the same process.
  void TearDown() override { set_toggles({}); }

  // A fresh graph with the scene's buffers imported into it.
  void new_frame() {
    // The new graph gets a persistent store of its own, so nothing exported by an earlier frame is
    // found as history, while system_ and store_ stay as they were. Buffers belong to the graph
    // that created them: call this before creating an acceleration structure buffer for the frame,
    // never between that and render.
    graph_ = rg::RenderGraph(rg::RenderGraphPersistentStore(device_));
    // These are assigned in place because inputs_ holds the addresses of scene_ and
    // scene_buffers_. It stays valid from frame to frame without being rebuilt.
    scene_ = {0, std::nullopt, buffer("materials"), {}, std::nullopt};
    scene_buffers_ = {buffer("world"), buffer("inverse transpose"), std::nullopt};
    sky_ = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer("sky"), std::nullopt};
  }

  static void set_toggles(ToggleState state) {
    // All three toggles are written on each call, so a row of a table test never inherits a value
    // from the row before it.
    kSeparateWaterTargets.set(state.separate_water);
    kRayTracePrimaries.set(state.traced);
    kWboit.set(state.wboit);
  }
  // One node of a one-part mesh in each listed stage (category 0).
  void add_draws(const std::vector<RasterStage>& stages) {
    // The whole scene is replaced, so calls don't add up: the last call alone decides what is
    // drawn. An empty list gives an empty scene. References into the earlier raster world are dead
    // after this.
    scene_state_ = std::make_unique<SceneState>();
    SceneState& s = *scene_state_;
    std::uint32_t node = 0;
    for (const RasterStage stage : stages) {
      // Each node gets a mesh key of its own, kept in keys for the life of the scene. Two nodes
      // therefore never share a mesh, and each contributes a draw with an instance count of 1.
      s.keys.emplace_back(s.meshes.insert(1));
      auto handle = s.composer.compose_draw_blocks(s.keys.back(), one_part_mesh(), 10 * node);
      // A fatal assertion in a helper returns from the helper only. The calling test would go on
      // with a partly filled scene.
      ASSERT_TRUE(handle.has_value());
      s.raster.register_node(node, std::move(*handle), {raster_world::sort_key({stage, 0}, 0, node)});
      ++node;
    }
    // This runs after the last registration, and also for an empty list, so the raster world is
    // laid out for the full set of nodes before render reads it.
    s.raster.update_layout(s.composer);
  }
  // A null acceleration structure means the frame has none, and a null pipeline source selects the
  // fixture's own. Passes are added to the current graph_, so a test that renders twice and
  // compares whole pass lists needs new_frame in between.
  VbufferTargets render(const rg::MutRenderGraphHandle* tlas = nullptr,
                        const tavik_shader_database::ShaderPipelineSource* pipelines = nullptr) {
    return system_.render(graph_, pipelines ? *pipelines : pipelines_, {&scene_state_->raster, 4, material_model_},
                          inputs_, tlas, sky_, view_constants_, trace_, {160, 90});
  }
  // The names come back in recording order and as copies, so tests can compare order and keep the
  // list after the graph is replaced.
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph_.passes()) names.emplace_back(pass.name.view());
    return names;
  }
  // Recorded names missing from the published lists the workload tables pin.
  std::vector<std::string> unpublished_names() const {
    // Both this module's list and the culling module's list count, because the indirect path
    // records culling passes too. Returning the missing names instead of a bool lets a failed
    // comparison print which ones need publishing.
    std::vector<std::string> missing;
    const auto published = [](std::span<const std::string_view> list, std::string_view name) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const std::string& name : pass_names()) {
      if (!published(kPassNames, name) && !published(tavik_rasterization::culling::kPassNames, name)) {
        missing.push_back(name);
      }
    }
    return missing;
  }
  // The search is linear and returns the first match, so a name recorded twice gives the earlier
  // pass. The reference points into graph_ and must not be kept across new_frame.
  const rg::PassRecord& pass(std::string_view name) const {
    const auto& passes = graph_.passes();
    const auto found = std::find_if(passes.begin(), passes.end(), [&](const auto& p) { return p.name.view() == name; });
    EXPECT_NE(found, passes.end()) << name;
    return *found;
  }
  // The draws of a pass as "pipeline: instance count" per non-empty list.
  std::vector<std::string> draws(std::string_view name) const {
    // std::get throws when the pass is of another kind, so this helper serves direct block passes
    // only, not the full-screen trace or the indirect passes.
    const auto& blocks = std::get<rg::pass_kind::DrawBlocks>(pass(name).kind);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < blocks.draws.size(); ++i) {
      // draws and pipelines are parallel: list i is drawn with pipeline i. One string is added per
      // draw, so a main pass with an opaque and a water node gives "vbuffer#0: 1" twice, and an
      // empty list adds nothing.
      for (const auto& draw : blocks.draws[i]) {
        result.push_back(std::string(blocks.pipelines[i]->name()) + ": " + std::to_string(draw.instance_count));
      }
    }
    return result;
  }
  // Tests compare the buffers by handle index and never read their contents, so 16 bytes is enough
  // for any of them.
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph_.create_buffer(name, 16,
                                {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }

  // Declaration order matters from here on. The stores and graph_ are built from the device,
  // system_ takes its handles from store_, and the initialisers further down call buffer(), which
  // needs graph_ to exist already.
  rg::testing::TestDevice device_;
  rg::RenderGraphPersistentStore store_{device_};
  VbufferRenderingSystem system_{store_};
  rg::RenderGraph graph_{rg::RenderGraphPersistentStore(device_)};
  tavik_mesh_picker::testing::NamedPipelines pipelines_;
  // Members are destroyed in reverse order: the raster world with its block handles goes before
  // the composer that made them, and the keys go before the map they were inserted into. Keep this
  // order when adding members.
  struct SceneState {
    tavik_collections::TrackingSlotMap<int> meshes;
    std::vector<tavik_scene_runtime::world::SharedMesh> keys;
    draw_block_composer::Composer composer;
    raster_world::RasterWorld raster;
  };
  // It starts as an empty scene, not as null, because render dereferences it and some tests never
  // call add_draws.
  std::unique_ptr<SceneState> scene_state_ = std::make_unique<SceneState>();
  mesh_bindings::SceneBindings scene_{0, std::nullopt, buffer("materials"), {}, std::nullopt};
  mesh_bindings::SceneBufferBindings scene_buffers_{buffer("world"), buffer("inverse transpose"), std::nullopt};
  mesh_bindings::RenderGraphMeshBindings mesh_;
  // One empty optional stands for both absent buffers in inputs_. It is a member because inputs_
  // stores its address.
  std::optional<rg::RenderGraphBuffer> no_buffer_;
  // The fields point at other members, so those must be declared above and must not move. With
  // indirect left empty the tests record the direct path; VbufferIndirectTest fills it in.
  RasterPassInputs inputs_{nullptr, &scene_, &scene_buffers_, &no_buffer_, &no_buffer_, std::cref(mesh_), std::nullopt};
  tavik_sky::SkyResources sky_{std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer("sky"), std::nullopt};
  std::array<std::byte, kViewConstantsBytes> view_constants_{};
  std::array<std::byte, kTraceConstantsBytes> trace_{};
  tavik_material_api::MaterialModel material_model_ = tavik_material_api::MaterialModel::WeidlichWilkie;
};

TEST_F(VbufferRecordingTest, TheTogglesDecideWhichTargetsAFrameCreates) {
  struct Case {
    ToggleState toggles;
    bool oit, water;
  };
  // Tracing removes the transparency targets even with wboit on, while separate water adds its
  // pair without affecting them. No row passes an acceleration structure, so the target set is
  // seen to follow the toggles and not what could actually be traced.
  const std::vector<Case> cases{
      {{}, true, false},
      {{.wboit = false}, false, false},
      {{.traced = true}, false, false},
      {{.separate_water = true}, true, true},
  };
  for (const Case& c : cases) {
    set_toggles(c.toggles);
    new_frame();
    const VbufferTargets targets = render();
    // The row number comes from pointer distance, which works only because c is a reference into
    // cases. Iterating by value would make it meaningless.
    const std::string row = std::to_string(&c - cases.data());
    EXPECT_EQ(targets.vbuffer.name.view(), "Current Visibility buffer indices") << row;
    EXPECT_EQ(targets.vbuffer.desc.format, api::TextureFormat::R16g16b16a16Uint) << row;
    // The node marking binds the indices for storage access.
    EXPECT_TRUE(api::contains_all(targets.vbuffer.desc.usage, api::TextureUsage::SAMPLED |
                                                                  api::TextureUsage::RENDER_TARGET |
                                                                  api::TextureUsage::STORAGE))
        << row;
    EXPECT_EQ(targets.depth.name.view(), "Current Depth Target") << row;
    EXPECT_EQ(targets.depth.desc.format, api::TextureFormat::D32Float) << row;
    EXPECT_EQ(targets.depth.desc.width, 160u) << row;
    // Clearing depth to 0 makes the cleared value the far end only when larger depths are nearer.
    // A change to the clear value has to go together with the depth comparison.
    EXPECT_EQ(targets.depth.desc.clear_value, api::ClearValue(api::DepthClearValue{0.0F, 0})) << row;
    EXPECT_EQ(targets.oit_sum.has_value(), c.oit) << row;
    EXPECT_EQ(targets.oit_alpha_product.has_value(), c.oit) << row;
    if (c.oit) {
      // The target accumulates a product, so it has to start at 1, the value that leaves a product
      // unchanged. From 0 it would stay at 0 whatever was multiplied in.
      EXPECT_EQ(targets.oit_alpha_product->desc.clear_value,
                api::ClearValue(api::ColorClearValue{{1.0F, 1.0F, 1.0F, 1.0F}}))
          << row;
    }
    EXPECT_EQ(targets.water_vbuffer.has_value(), c.water) << row;
    EXPECT_EQ(targets.water_depth.has_value(), c.water) << row;
    // The first frame of a store has no history.
    EXPECT_FALSE(targets.previous_vbuffer.has_value()) << row;
    EXPECT_FALSE(targets.decal_buffer.has_value()) << row;
    // The scene is empty here, so the flag stays false even in rows where the transparency targets
    // exist. Having the targets is not the same as having drawn into them.
    EXPECT_FALSE(targets.has_transparency) << row;
  }
}

TEST_F(VbufferRecordingTest, TheHandlesComeFromTheStoreCounterInOrder) {
  // Taking one more handle shows where the counter stands after the system was built. If depth has
  // key k, the indices have k + 1, the node flags k + 2 and this one k + 3, so the system took
  // exactly three in a row.
  const auto next = store_.allocate_persistent_handles(1)[0];
  EXPECT_EQ(system_.depth_target().key + 1, system_.vbuffer().key);
  EXPECT_EQ(system_.vbuffer().key + 1, system_.node_visibility_flags().key);
  EXPECT_EQ(system_.node_visibility_flags().key + 1, next.key);
}

// Without an acceleration structure nothing could trace the primaries:
// rasterization fills the targets, which the frame reads either way.
TEST_F(VbufferRecordingTest, TracedPrimariesWithoutAnAccelerationStructureRasterizeTheTargets) {
  add_draws({RasterStage::Opaque});
  set_toggles({.traced = true});
  new_frame();
  const VbufferTargets targets = render();
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"VBuffer Raster Main Pass", "VBuffer Raster Alpha Cut-out Pass"}));
  EXPECT_EQ(draws("VBuffer Raster Main Pass"), std::vector<std::string>{"vbuffer#0: 1"});
  const auto& main = std::get<rg::pass_kind::DrawBlocks>(pass("VBuffer Raster Main Pass").kind);
  ASSERT_EQ(main.raster.render_targets.size(), 1u);
  EXPECT_EQ(main.raster.render_targets[0].handle.index, targets.vbuffer.handle.index());
  // The toggle alone removes the transparency targets: they are missing even though this frame
  // falls back to rasterizing and wboit is on.
  EXPECT_FALSE(targets.oit_sum.has_value());
}

// A pipeline source that keeps the feature sets it was asked for.
class FeatureLog final : public tavik_shader_database::ShaderPipelineSource {
 public:
  using Features = tavik_shader_database::ShaderFeatureFlags;
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return named.get_pipeline(name); }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t index) const override {
    return named.get_pipeline_with_raster_permutation(name, index);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    // Lookups that carry features but no raster permutation are logged, as name, slash and the
    // numeric mask; the other lookups are just forwarded. The log is mutable because the
    // interface's lookups are const.
    asked.push_back(std::string(name) + "/" + std::to_string(static_cast<std::uint32_t>(features)));
    return named.get_pipeline(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                                   std::uint32_t index) const override {
    return named.get_pipeline_with_raster_permutation(name, index);
  }
  // No feature is reported as available, yet the tests expect masks 1 and 33 to be asked for. This
  // pins that the trace pass requests its bits without first reducing them to what is available.
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

  tavik_mesh_picker::testing::NamedPipelines named;
  mutable std::vector<std::string> asked;
};

// The trace pass over the view: its 280-byte block is the view's matrices 5,
// 1, 0 and 4, the view's bytes 512-523, the water flag and the target's size;
// then the frame's own 36 bytes, the structure, the mesh, scene and transform
// slots. Water with targets of its own is still rasterized, and no
// transparency target exists to draw into.
TEST_F(VbufferRecordingTest, TracedPrimariesFillTheMainTargetsInOnePassAndRasterizeSeparateWater) {
  add_draws({RasterStage::Opaque, RasterStage::Water});
  // The pattern repeats every 251 bytes, which is prime and so never lines up with the 64-byte
  // matrices. Picking the wrong matrix or offset therefore gives different bytes and fails, where
  // a constant fill would pass.
  for (std::size_t i = 0; i < view_constants_.size(); ++i) view_constants_[i] = std::byte(i * 7 % 251);
  for (std::size_t i = 0; i < trace_.size(); ++i) trace_[i] = std::byte(200 + i);
  for (const bool water : {false, true}) {
    set_toggles({.separate_water = water, .traced = true});
    new_frame();
    // This has to follow new_frame, since the handle must belong to the graph that is about to be
    // recorded.
    const rg::RenderGraphBuffer tlas = buffer("tlas");
    FeatureLog features;
    const VbufferTargets targets = render(&tlas.handle, &features);
    const std::string row = water ? "separate water" : "no separate water";
    std::vector<std::string> passes{"Trace VBuffer Primaries With Barycentrics"};
    if (water) passes.emplace_back("Water VBuffer Raster Main Pass");
    ASSERT_EQ(pass_names(), passes) << row;
    EXPECT_EQ(unpublished_names(), std::vector<std::string>{}) << row;
    // The whole log is compared, so this also shows that no other pipeline was requested through
    // the logged call.
    EXPECT_EQ(features.asked, std::vector<std::string>{"trace-vbuffer-primaries/1"}) << row;
    EXPECT_FALSE(targets.oit_sum.has_value()) << row;
    EXPECT_FALSE(targets.has_transparency) << row;

    const rg::PassRecord& trace = pass("Trace VBuffer Primaries With Barycentrics");
    const auto& draw = std::get<rg::pass_kind::Draw>(trace.kind);
    EXPECT_EQ(draw.pipeline->name(), "trace-vbuffer-primaries#0") << row;
    // Six vertices and one instance make two triangles, enough to cover the target without a
    // vertex buffer.
    EXPECT_EQ(draw.vertex_count, 6u) << row;
    EXPECT_EQ(draw.instance_count, 1u) << row;
    ASSERT_EQ(draw.raster.render_targets.size(), 1u) << row;
    EXPECT_EQ(draw.raster.render_targets[0].handle.index, targets.vbuffer.handle.index()) << row;
    EXPECT_EQ(draw.raster.render_targets[0].load_op, api::LoadOp::Clear) << row;
    ASSERT_TRUE(draw.raster.depth_stencil.has_value()) << row;
    EXPECT_EQ(draw.raster.depth_stencil->handle.index, targets.depth.handle.index()) << row;
    EXPECT_EQ(draw.raster.depth_stencil->depth_load_op, api::LoadOp::Clear) << row;
    EXPECT_EQ(draw.raster.depth_stencil->depth_store_op, api::StoreOp::Store) << row;

    // The block is assembled by hand from the source bytes: four matrices of 64 bytes give 256,
    // the 12 bytes from offset 512 bring it to 268, and three 4-byte words end it at 280. The
    // order of the matrix list is the order in the block, so it matters as much as the choice.
    std::vector<std::byte> expected;
    for (const std::size_t matrix : {5, 1, 0, 4}) {
      expected.insert(expected.end(), view_constants_.begin() + 64 * matrix,
                      view_constants_.begin() + 64 * matrix + 64);
    }
    expected.insert(expected.end(), view_constants_.begin() + 512, view_constants_.begin() + 524);
    for (const std::uint32_t word : {water ? 1u : 0u, 160u, 90u}) {
      const auto bytes = std::bit_cast<std::array<std::byte, 4>>(word);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(expected.size(), 280u);
    // 2 constant blocks, the structure, 8 mesh slots, 39 scene slots, 3 transforms.
    const std::vector<rg::Binding>& bindings = trace.bindings;
    ASSERT_EQ(bindings.size(), 53u) << row;
    EXPECT_EQ(std::get<rg::binding::Constants>(bindings[0]).bytes, expected) << row;
    EXPECT_EQ(std::get<rg::binding::Constants>(bindings[1]).bytes, std::vector<std::byte>(trace_.begin(), trace_.end()))
        << row;
    EXPECT_EQ(std::get<rg::binding::Read>(bindings[2]).handle.index, tlas.handle.index()) << row;
    // The mesh slots are bound as empty because mesh_ is default-constructed. They still take up
    // their places, which keeps the later slots where the shader expects them.
    for (std::size_t slot = 3; slot < 11; ++slot)
      EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(bindings[slot]));
    EXPECT_EQ(std::get<rg::binding::Constants>(bindings[11]).bytes.size(), 4u) << "the scene's constant word";
    EXPECT_EQ(std::get<rg::binding::Read>(bindings[50]).handle.index, scene_buffers_.world.handle.index()) << row;
    EXPECT_EQ(std::get<rg::binding::Read>(bindings[51]).handle.index, scene_buffers_.inverse_transpose.handle.index());
    EXPECT_EQ(std::get<rg::binding::Read>(bindings[52]).handle.index, scene_buffers_.world.handle.index())
        << "no previous transforms: the first again";
    if (water) {
      EXPECT_EQ(draws("Water VBuffer Raster Main Pass"), std::vector<std::string>{"vbuffer#0: 1"});
      const auto& blocks = std::get<rg::pass_kind::DrawBlocks>(pass("Water VBuffer Raster Main Pass").kind);
      EXPECT_EQ(blocks.raster.render_targets[0].handle.index, targets.water_vbuffer->handle.index());
      EXPECT_EQ(blocks.raster.depth_stencil->handle.index, targets.water_depth->handle.index());
    }
  }
}

// Cluster geometry is bound after the scene's slots and asks for the
// pipeline with the meshlet bit as well.
TEST_F(VbufferRecordingTest, TracingWithClusterBindingsBindsThemLastAndAsksForMaskThirtyThree) {
  const rg::RenderGraphBuffer tlas = buffer("tlas");
  // An ordinary frame is rendered first just to obtain targets that live in this graph. The trace
  // pass is then added by a direct call, so there must be no new_frame between the two.
  const VbufferTargets targets = render();
  mesh_bindings::ClusterBindings clusters{
      {buffer("c0"), buffer("c1"), buffer("c2"), buffer("c3"), buffer("c4"), buffer("c5"), buffer("c6")}};
  FeatureLog features;
  // Counting before the call separates the added pass from those the ordinary frame already
  // recorded.
  const std::size_t before = graph_.passes().size();
  VbufferRenderingSystem::trace_primaries(graph_, features, inputs_, tlas.handle, {&scene_state_->raster, 4}, trace_,
                                          view_constants_, targets, &clusters);
  ASSERT_EQ(graph_.passes().size(), before + 1);
  const rg::PassRecord& trace = graph_.passes().back();
  EXPECT_EQ(trace.name.view(), "Trace VBuffer Primaries With Barycentrics");
  // Mask 33 is 32 + 1: the bit asked for without clusters, plus the meshlet bit.
  EXPECT_EQ(features.asked, std::vector<std::string>{"trace-vbuffer-primaries/33"});
  ASSERT_EQ(trace.bindings.size(), 60u);
  // The seven cluster buffers follow the 53 slots of the plain trace layout, at 53 to 59, so
  // adding them moves none of the earlier slots.
  for (std::size_t i = 0; i < clusters.buffers.size(); ++i) {
    EXPECT_EQ(std::get<rg::binding::Read>(trace.bindings[53 + i]).handle.index, clusters.buffers[i].handle.index());
  }
}

TEST_F(VbufferRecordingTest, WaterJoinsTheMainPassUnlessItHasTargetsOfItsOwn) {
  add_draws({RasterStage::Opaque, RasterStage::Water, RasterStage::AlphaTested});
  struct Case {
    bool separate_water;
    std::vector<std::string> passes, main_draws;
  };
  // Without separate targets the main pass holds two draws, opaque and water, both with the plain
  // pipeline. With them, one draw stays and the other moves to a third pass. The alpha-tested node
  // is in the cut-out pass either way.
  const std::vector<Case> cases{
      {false, {"VBuffer Raster Main Pass", "VBuffer Raster Alpha Cut-out Pass"}, {"vbuffer#0: 1", "vbuffer#0: 1"}},
      {true,
       {"VBuffer Raster Main Pass", "VBuffer Raster Alpha Cut-out Pass", "Water VBuffer Raster Main Pass"},
       {"vbuffer#0: 1"}},
  };
  for (const Case& c : cases) {
    set_toggles({.separate_water = c.separate_water});
    new_frame();
    const VbufferTargets targets = render();
    EXPECT_EQ(pass_names(), c.passes) << c.separate_water;
    EXPECT_EQ(unpublished_names(), std::vector<std::string>{});
    EXPECT_EQ(draws("VBuffer Raster Main Pass"), c.main_draws) << c.separate_water;
    EXPECT_EQ(draws("VBuffer Raster Alpha Cut-out Pass"), std::vector<std::string>{"vbuffer-with-alpha-test#0: 1"});
    if (c.separate_water) {
      EXPECT_EQ(draws("Water VBuffer Raster Main Pass"), std::vector<std::string>{"vbuffer#0: 1"});
    }

    // The main pass clears, the cut-out pass keeps what the main pass drew.
    const auto& main = std::get<rg::pass_kind::DrawBlocks>(pass("VBuffer Raster Main Pass").kind).raster;
    const auto& cut_out = std::get<rg::pass_kind::DrawBlocks>(pass("VBuffer Raster Alpha Cut-out Pass").kind).raster;
    EXPECT_EQ(main.render_targets.at(0).load_op, api::LoadOp::Clear);
    EXPECT_EQ(main.depth_stencil->depth_load_op, api::LoadOp::Clear);
    EXPECT_EQ(cut_out.render_targets.at(0).load_op, api::LoadOp::Load);
    EXPECT_EQ(cut_out.depth_stencil->depth_load_op, api::LoadOp::Load);
  }
}

TEST_F(VbufferRecordingTest, TransparentPassesNeedTheOitTargetsAndAnAccelerationStructure) {
  struct Case {
    std::vector<RasterStage> stages;
    bool with_tlas;
    bool wboit;
    std::vector<std::string> transparent_passes;
    bool particle_clears;
  };
  // The first two rows differ only in whether alpha-blended geometry precedes the particles. The
  // last two each remove one requirement, first the acceleration structure and then the
  // transparency targets, and either is enough to drop the passes.
  const std::vector<Case> cases{
      {{RasterStage::AlphaBlended, RasterStage::Particles},
       true,
       true,
       {"VBuffer Raster Alpha Blend Pass", "Particle Raster Alpha Blend Pass"},
       false},
      {{RasterStage::Particles}, true, true, {"Particle Raster Alpha Blend Pass"}, true},
      {{RasterStage::AlphaBlended}, false, true, {}, false},
      {{RasterStage::AlphaBlended}, true, false, {}, false},
  };
  for (const Case& c : cases) {
    const std::string row = std::to_string(&c - cases.data());
    add_draws(c.stages);
    set_toggles({.wboit = c.wboit});
    new_frame();
    const rg::RenderGraphBuffer tlas = buffer("tlas");
    const VbufferTargets targets = render(c.with_tlas ? &tlas.handle : nullptr);
    std::vector<std::string> names = pass_names();
    // Every row rasterizes, so the two opaque passes come first even when they have nothing to
    // draw. Removing them leaves just the transparent passes to compare.
    names.erase(names.begin(), names.begin() + 2);  // the main and cut-out passes
    EXPECT_EQ(names, c.transparent_passes) << row;
    EXPECT_EQ(unpublished_names(), std::vector<std::string>{}) << row;
    EXPECT_EQ(targets.has_transparency, !c.transparent_passes.empty()) << row;
    if (!c.transparent_passes.empty()) {
      // The lookup by this name works because each row that expects transparent passes includes
      // the particle pass.
      const auto& particles = std::get<rg::pass_kind::DrawBlocks>(pass("Particle Raster Alpha Blend Pass").kind);
      EXPECT_EQ(particles.raster.render_targets.size(), 2u) << row;
      // The first transparent pass of the frame clears the two accumulation targets and a later
      // one loads them. Clearing in the particle pass after the blend pass would throw away what
      // was just blended; loading when it runs alone would read undefined contents.
      EXPECT_EQ(particles.raster.render_targets.at(0).load_op,
                c.particle_clears ? api::LoadOp::Clear : api::LoadOp::Load)
          << row;
      // Depth is loaded in both cases, as it holds the opaque surfaces that particles are tested
      // against.
      EXPECT_EQ(particles.raster.depth_stencil->depth_load_op, api::LoadOp::Load) << row;
    }
  }
}

TEST_F(VbufferRecordingTest, DecalsGetABufferOfTheirOwnOnlyWhenThereAreDecalDraws) {
  for (const bool with_decals : {false, true}) {
    // Both branches must have the same type, so the empty case spells out
    // std::vector<RasterStage>. It also replaces the scene, which keeps the two rounds
    // independent.
    add_draws(with_decals ? std::vector{RasterStage::Decals} : std::vector<RasterStage>{});
    new_frame();
    const VbufferTargets targets = render();
    ASSERT_EQ(targets.decal_buffer.has_value(), with_decals);
    if (!with_decals) continue;
    EXPECT_EQ(targets.decal_buffer->name.view(), "Decal buffer");
    EXPECT_EQ(targets.decal_buffer->desc.format, api::TextureFormat::R8g8b8a8UnormSrgb);
    EXPECT_EQ(pass_names().back(), "VBuffer Raster Decals");
    EXPECT_EQ(draws("VBuffer Raster Decals"), std::vector<std::string>{"decal#0: 1"});
  }
}

// The pipeline database without some pipelines: looking one of them up stops
// the program, as the database does for a name it lacks.
class PipelinesWithout final : public tavik_shader_database::ShaderPipelineSource {
 public:
  explicit PipelinesWithout(std::vector<std::string> missing) : missing_(std::move(missing)) {}
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override {
    // Plain and feature lookups all end in the permutation lookup, so the check can't be bypassed
    // by choosing another overload.
    return get_pipeline_with_raster_permutation(name, 0);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t index) const override {
    check(name);
    return named_.get_pipeline_with_raster_permutation(name, index);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name,
                                                            tavik_shader_database::ShaderFeatureFlags) const override {
    return get_pipeline(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(
      std::string_view name, tavik_shader_database::ShaderFeatureFlags, std::uint32_t index) const override {
    return get_pipeline_with_raster_permutation(name, index);
  }
  tavik_shader_database::ShaderFeatureFlags available_features(std::string_view name) const override {
    // Merely asking about a missing pipeline's features stops as well. A stage that draws nothing
    // must therefore skip these queries too, not just the final lookup.
    check(name);
    return {};
  }
  tavik_shader_database::ShaderFeatureFlags base_features(std::string_view name) const override {
    check(name);
    return {};
  }

 private:
  void check(std::string_view name) const {
    if (std::find(missing_.begin(), missing_.end(), name) != missing_.end()) {
      // The death tests match this text, so its wording and the backticks have to agree with the
      // messages they expect.
      TAVIK_PANIC("Can't find pipeline `{}`", name);
    }
  }
  std::vector<std::string> missing_;
  tavik_mesh_picker::testing::NamedPipelines named_;
};

// A stage that draws nothing asks for none of its pipelines, so a frame of
// opaque geometry records without the transparent and decal pipelines; a
// stage that draws and lacks its pipeline stops with the pipeline's name.
TEST_F(VbufferRecordingTest, OnlyStagesThatDrawLookUpTheirPipelines) {
  const PipelinesWithout without({"alpha-blend", "particle-alpha-blend", "decal"});
  add_draws({RasterStage::Opaque});
  new_frame();
  const rg::RenderGraphBuffer tlas = buffer("tlas");
  // An acceleration structure is passed and wboit is on by default, so the transparent stages have
  // all they need except draws. Their absence below is then due to the empty lists and nothing
  // else.
  const VbufferTargets targets = render(&tlas.handle, &without);
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"VBuffer Raster Main Pass", "VBuffer Raster Alpha Cut-out Pass"}));
  EXPECT_FALSE(targets.has_transparency);
  EXPECT_FALSE(targets.decal_buffer.has_value());

  const struct {
    RasterStage stage;
    const char* message;
  } drawing[] = {{RasterStage::AlphaBlended, "Can't find pipeline `alpha-blend`"},
                 {RasterStage::Particles, "Can't find pipeline `particle-alpha-blend`"},
                 {RasterStage::Decals, "Can't find pipeline `decal`"}};
  for (const auto& c : drawing) {
    add_draws({c.stage});
    new_frame();
    // A new buffer is needed in each round because new_frame has replaced the graph that the outer
    // tlas belongs to.
    const rg::RenderGraphBuffer frame_tlas = buffer("tlas");
    // The statement runs in a child process, so the passes it records before stopping don't reach
    // this process's graph.
    EXPECT_DEATH(render(&frame_tlas.handle, &without), c.message) << kRasterStageLabels[std::size_t(c.stage)];
  }
}

// Every direct-path draw passes the raster world's five words, then the
// material model its shaders read the material records by.
TEST_F(VbufferRecordingTest, DrawsCarryTheMaterialModelAfterTheRasterWorldsWords) {
  for (const auto model :
       {tavik_material_api::MaterialModel::WeidlichWilkie, tavik_material_api::MaterialModel::DiffuseSpecular}) {
    material_model_ = model;
    add_draws({RasterStage::AlphaTested, RasterStage::Decals});
    new_frame();
    render();
    for (const char* name : {"VBuffer Raster Alpha Cut-out Pass", "VBuffer Raster Decals"}) {
      const auto& blocks = std::get<rg::pass_kind::DrawBlocks>(pass(name).kind);
      ASSERT_EQ(blocks.draws.at(0).size(), 1u) << name;
      const std::span<const std::uint32_t> words = blocks.draws[0][0].push_constants.words();
      // The expected words are read from the raster world itself, in the bucket of category 0 for
      // stage 4 (decals) or stage 1 (alpha-tested). The test therefore checks that they are passed
      // through unchanged, not what they are.
      const raster_world::RasterDraw& source = scene_state_->raster.bucket(
          raster_world::bucket_index(std::string_view(name).ends_with("Decals") ? 4 : 1, 0))[0];
      // This must be fatal and come first: the std::equal below takes no end for words and would
      // read past a shorter span.
      ASSERT_EQ(words.size(), kDrawPushWords) << name;
      EXPECT_TRUE(std::equal(source.push_constants.begin(), source.push_constants.end(), words.begin())) << name;
      EXPECT_EQ(words[5], static_cast<std::uint32_t>(model)) << name;
    }
  }
}

TEST_F(VbufferRecordingTest, TheMainSetBindsTheViewConstantsFirstAndTheMeshBindingsAreRequired) {
  render();
  const rg::PassRecord& main = pass("VBuffer Raster Main Pass");
  ASSERT_FALSE(main.bindings.empty());
  EXPECT_EQ(std::get<rg::binding::Constants>(main.bindings[0]).bytes.size(), kViewConstantsBytes);
  // new_frame does not rebuild inputs_, so the bindings stay absent in the frame that follows.
  inputs_.mesh_bindings.reset();
  new_frame();
  EXPECT_DEATH(render(), "RenderGraphMeshBindings` is None");
}

class VbufferIndirectTest : public VbufferRecordingTest {
 protected:
  VbufferIndirectTest() {
    kIndirectRasterization.set(true);
    // The base constructor has already made a frame, but without the indirect buffers. It is
    // replaced here by one that has them.
    new_indirect_frame();
  }
  void TearDown() override {
    kIndirectRasterization.set(false);
    kNodeVisibilityFlags.set(false);
    // The base version restores only its own three toggles, so the two used here are reset first
    // and then the rest.
    VbufferRecordingTest::TearDown();
  }
  void new_indirect_frame() {
    // The graph has to be replaced before the buffers are created, or they would belong to the
    // discarded one. The reference in inputs_ is set last, once the optional holds its new value.
    new_frame();
    indirect_.emplace(mesh_bindings::IndirectRasterizationBindings{buffer("indices"), buffer("parts"), buffer("types"),
                                                                   buffer("nodes"), buffer("part counts"), 100, 1000,
                                                                   instances_});
    inputs_.indirect = std::cref(*indirect_);
  }
  // The value is copied into the bindings when a frame is made, so changing it has no effect until
  // new_indirect_frame is called again.
  std::uint32_t instances_ = 300;
  std::optional<mesh_bindings::IndirectRasterizationBindings> indirect_;
};

TEST_F(VbufferIndirectTest, WithoutInstancesTheOpaqueTargetsAreOnlyCleared) {
  instances_ = 0;
  new_indirect_frame();
  render();
  // With zero instances neither culling nor drawing is recorded, but the clears remain: later
  // readers of depth and indices would otherwise see undefined contents.
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"Clear depth", "Clear vbuffer"}));
}

TEST_F(VbufferIndirectTest, EveryStageDisabledClearsTheOpaqueTargetsOnceAfterTheCulling) {
  system_.raster_stages().fill(false);
  render();
  std::vector<std::string> names = pass_names();
  ASSERT_GE(names.size(), 2u);
  // Only the last two names are pinned, so other passes may come before the clears. The counts
  // that follow then show that depth is cleared once and that no instance culling was recorded.
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"Clear depth", "Clear vbuffer"}));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Clear depth"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Cull Instances"), 0);
}

TEST_F(VbufferIndirectTest, TheFirstFrameWithNodeFlagsCullsOnceAndMarksThirtyThreeNodesInEightBytes) {
  kNodeVisibilityFlags.set(true);
  const rg::RenderGraphBuffer tlas = buffer("tlas");
  // The system is called directly because the fixture's render fixes the node count at 4. Here 33
  // is needed, the first count that no longer fits one 32-bit word of flags.
  const VbufferTargets targets = system_.render(graph_, pipelines_, {&scene_state_->raster, 33}, inputs_, &tlas.handle,
                                                sky_, view_constants_, trace_, {160, 90});
  const std::vector<std::string> names = pass_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Cull Instances"), 1);
  const auto& opaque = std::get<rg::pass_kind::DrawIndexedIndirect>(pass("VBuffer Raster Opaque Pass (indirect)").kind);
  // Opaque, alpha-tested and water buckets, three variants each, 24-byte commands.
  EXPECT_EQ(opaque.entries.size(), 9u);
  EXPECT_EQ(opaque.raster.render_targets.at(0).load_op, api::LoadOp::Clear);
  // This is the 100 given to the bindings in new_indirect_frame, used as the upper limit for the
  // entry's draw count.
  EXPECT_EQ(opaque.entries.at(0).max_draw_count, 100u);

  const auto& clear = std::get<rg::pass_kind::Dispatch>(pass("Clear Visible Node Flags").kind);
  EXPECT_EQ(clear.x, 1u);
  const auto& flags = std::get<rg::binding::Constants>(pass("Clear Visible Node Flags").bindings.at(0)).bytes;
  std::array<std::uint32_t, 2> words{};
  std::memcpy(words.data(), flags.data(), sizeof(words));
  // One bit per node: 33 nodes round up to two 32-bit words, which is 8 bytes, where 32 nodes
  // would need one. The clear receives that word count followed by a zero.
  EXPECT_EQ(words, (std::array<std::uint32_t, 2>{2, 0}));
  const auto& mark = std::get<rg::pass_kind::Dispatch>(pass("Mark Visible Nodes Flags").kind);
  const std::array<std::uint32_t, 3> groups{mark.x, mark.y, mark.z};
  // The groups cover 8 by 8 pixels and round up: 160 / 8 is 20, and 90 / 8 is 11.25, so 12.
  // Rounding down would leave the bottom two rows unmarked.
  EXPECT_EQ(groups, (std::array<std::uint32_t, 3>{20, 12, 1}));
  EXPECT_EQ(names.at(names.size() - 2), "VBuffer Raster Transparent Pass (indirect)");
  // The scene holds no nodes, yet the flag is true and the decal pass is recorded. Unlike the
  // direct path, this one does not look at the raster world's lists to decide, so the flag here
  // means the pass was recorded, not that something was drawn.
  EXPECT_TRUE(targets.has_transparency);
  EXPECT_EQ(names.back(), "VBuffer Decal");
  EXPECT_EQ(unpublished_names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavik_visibility_buffer
