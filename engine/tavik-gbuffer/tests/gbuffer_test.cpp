/*
 * Checks the G-buffer roads by recording them into a render graph over a fake device and reading
 * the last passes back: pipeline names, draw or dispatch size, constant bytes and the order of the
 * bindings. The graph is not run here, so null pipelines are enough. Each test moves the fixture's
 * store into its graph and takes persistent handles from that graph. Binding order is checked by
 * slot number, so adding or moving a binding in a road means updating the counts and slots here.
 */
#include "tavik_gbuffer/gbuffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tavik_render_graph/compile.hpp>
#include <tavik_render_graph/toggles.hpp>

#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_gbuffer {
namespace {

using backend::TextureFormat;
using backend::TextureFormatSupport;
using tavik_render_graph::testing::TestDevice;

// Stands in for the shader library: it logs the names in request order, so a test can tell both
// which pipelines were asked for and that no others were.
struct NamedPipelines {
  std::shared_ptr<backend::Pipeline> get_pipeline(std::string_view name) {
    requested.emplace_back(name);
    return nullptr;
  }
  std::vector<std::string> requested;
};

class GBufferTest : public ::testing::Test {
 protected:
  // The baseline leaves out STORAGE, which is enough for the raster road; tests on the kernel
  // roads insert the wider set before they build.
  GBufferTest() {
    device.format_support.insert(backend::MustQuerySupportFormat::R32g32Sfloat,
                                 TextureFormatSupport::SAMPLING | TextureFormatSupport::RENDER_TARGET);
  }
  // Width and height differ by default, so swapped extents show up in the constants.
  rg::RenderGraphTexture visibility(rg::RenderGraph& graph, std::uint32_t width = 64, std::uint32_t height = 32) {
    return graph.create_texture(
        "Visibility", rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), TextureFormat::R32Uint));
  }
  // The scene's bindings with five of the eight mesh slots present.
  static tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings scene_bindings(rg::RenderGraph& graph) {
    namespace mb = tavik_scene_runtime_api::mesh_bindings;
    const auto buffer = [&](const char* name) {
      return graph.create_buffer(name, 64, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage});
    };
    // Each present slot gets a buffer of its own, so a binding that is off by one yields a
    // different handle. The third scene buffer stays empty to exercise the fallback for the
    // previous transforms.
    return {mb::SceneBindings{0, std::nullopt, buffer("material"), {}, std::nullopt},
            mb::SceneBufferBindings{buffer("world"), buffer("inverse transpose"), std::nullopt},
            buffer("valid"),
            buffer("parents"),
            mb::RenderGraphMeshBindings{mb::MeshSlots{buffer("parts"), buffer("offsets"), buffer("lod"),
                                                      buffer("mesh data"), buffer("previous mesh data"), std::nullopt,
                                                      std::nullopt, std::nullopt}},
            std::nullopt,
            std::nullopt,
            std::nullopt};
  }
  TestDevice device;
  // Declared after device because it is built from it, and members initialize in declaration
  // order. Once moved into a graph it is spent, so a test builds a single graph from it.
  rg::RenderGraphPersistentStore store{device};
};

// The count is captured by value, since the step is stored in the inputs and runs after this
// function has returned.
BindingStep bind_empty(std::size_t slots) {
  return [slots](rg::RenderPassBuilder pass) { return std::move(pass).bind_empty_n(slots); };
}

TEST_F(GBufferTest, BuildDeclaresOneFullScreenPassWithFiveTargetsInSlotOrder) {
  rg::RenderGraph graph(std::move(store));
  const auto handle = graph.store().allocate_persistent_handles(1)[0];
  rg::RenderGraphTexture vb = visibility(graph);
  NamedPipelines pipelines;
  // The group sizes 3, 2 and 8 all differ, so a group that is dropped or bound twice changes the
  // total; 77 is the frame seed looked for in the constants below.
  GBufferFrameInputs inputs{bind_empty(3), bind_empty(2), {}, 77};
  const GBuffers set = build(handle, device, graph, pipelines, vb, {bind_empty(8)}, inputs);

  EXPECT_EQ(pipelines.requested, std::vector<std::string>{"build-gbuffers-reference-mesh"});
  const rg::PassRecord& pass = graph.passes().back();
  EXPECT_EQ(pass.name.view(), "Build GBuffers");
  const auto& draw = std::get<rg::pass_kind::Draw>(pass.kind);
  EXPECT_EQ(std::make_pair(draw.vertex_count, draw.instance_count), std::make_pair(6u, 1u));
  // Listed in slot order, because the shader's outputs reach the targets by position alone.
  const std::uint32_t targets[] = {set.vbuffer_tex_coords.handle.index(), set.shading_normal.handle.index(),
                                   set.geometric_normal.handle.index(), set.velocity_and_mip_level.handle.index(),
                                   set.gbuffer_stencil.handle.index()};
  ASSERT_EQ(draw.raster.render_targets.size(), 5u);
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(draw.raster.render_targets[slot].handle.index, targets[slot]);
  EXPECT_FALSE(draw.raster.depth_stencil.has_value());
  // The constants and the visibility buffer, then 8 mesh slots and the two groups of 3 and 2: 15
  // in all.
  ASSERT_EQ(pass.bindings.size(), 2u + 8 + 3 + 2);
  const auto& bytes = std::get<rg::binding::Constants>(pass.bindings[0]).bytes;
  ASSERT_EQ(bytes.size(), 544u);
  std::uint32_t tail[4];
  // Four 32-bit words follow the 528 camera bytes, which makes 544. They are the flag, the seed,
  // the width and the height, copied out because the record is plain bytes.
  std::memcpy(tail, bytes.data() + 528, 16);
  EXPECT_EQ((std::array<std::uint32_t, 4>{tail[0], tail[1], tail[2], tail[3]}),
            (std::array<std::uint32_t, 4>{0, 77, 64, 32}));
  EXPECT_EQ(std::get<rg::binding::Read>(pass.bindings[1]).handle, vb.handle.current());
  EXPECT_EQ(set.shading_normal.name.view(), "Current Shading Normal Buffer");
  // A fresh store has no earlier frame, so the history is empty unless the debug fallback is on.
  EXPECT_FALSE(set.previous_shading_normal.has_value());
}

// The scene road is one kernel over 8 x 8 texels: after the constants (the
// engine camera's record unchanged at their head) and the visibility buffer
// it writes the five targets, then binds the eight mesh slots, the three
// transforms and the scene set.
TEST_F(GBufferTest, TheSceneRoadWritesTheTargetsAndBindsTheMeshSlotsTransformsAndSceneSetInOrder) {
  device.format_support.insert(backend::MustQuerySupportFormat::R32g32Sfloat, TextureFormatSupport::SAMPLING |
                                                                                  TextureFormatSupport::RENDER_TARGET |
                                                                                  TextureFormatSupport::STORAGE);
  rg::RenderGraph graph(std::move(store));
  const auto handle = graph.store().allocate_persistent_handles(1)[0];
  namespace mb = tavik_scene_runtime_api::mesh_bindings;
  const mb::WorldRenderGraphBindings scene = scene_bindings(graph);
  std::array<std::byte, 528> camera{};
  // Neighbouring bytes differ (0, 7, 14 and so on, wrapping at 256), so a camera record that is
  // left zeroed or shifted by a few bytes fails the comparison.
  for (std::size_t i = 0; i < camera.size(); ++i) camera[i] = static_cast<std::byte>(i * 7);
  NamedPipelines pipelines;
  const GBuffers set = build_from_scene(handle, device, graph, pipelines, visibility(graph, 17, 9), scene, camera, 9);

  EXPECT_EQ(pipelines.requested, std::vector<std::string>{std::string(kScenePipeline)});
  const rg::PassRecord& pass = graph.passes().back();
  EXPECT_EQ(pass.name.view(), "Build GBuffers");
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
  // Group counts round up: 17 texels over 8 give 3 groups and 9 over 8 give 2. Rounding down would
  // leave the last column and row unwritten.
  EXPECT_EQ((std::array<std::uint32_t, 3>{dispatch.x, dispatch.y, dispatch.z}),
            (std::array<std::uint32_t, 3>{3, 2, 1}));
  // The groups start at these slots: targets at 2, mesh slots at 7, transforms at 15 and the scene
  // set at 18. The absent virtual texture slots still count, because they hold their places in the
  // layout.
  ASSERT_EQ(pass.bindings.size(), 2u + 5 + 8 + 3 + 5 + mb::SceneBindings::kAbsentVirtualTextureSlots);
  const auto& bytes = std::get<rg::binding::Constants>(pass.bindings[0]).bytes;
  ASSERT_EQ(bytes.size(), 544u);
  EXPECT_EQ(0, std::memcmp(bytes.data(), camera.data(), camera.size()));
  const auto read = [&](std::size_t slot) { return std::get<rg::binding::Read>(pass.bindings[slot]).handle; };
  const rg::RenderGraphTexture* targets[] = {&set.vbuffer_tex_coords, &set.shading_normal, &set.geometric_normal,
                                             &set.velocity_and_mip_level, &set.gbuffer_stencil};
  for (std::size_t k = 0; k < 5; ++k) {
    // Only the index is compared, as the kernel's write may have moved the texture on to a newer
    // version than the one bound.
    EXPECT_EQ(std::get<rg::binding::ReadWrite>(pass.bindings[2 + k]).handle.index, targets[k]->handle.index()) << k;
    EXPECT_TRUE(backend::contains_all(targets[k]->desc.usage, backend::TextureUsage::STORAGE)) << k;
  }
  EXPECT_EQ(read(7), scene.mesh_bindings.mesh->mesh_parts->handle.current());
  EXPECT_EQ(read(10), scene.mesh_bindings.mesh->mesh_data.handle.current());
  EXPECT_EQ(read(15), scene.scene_buffers.world.handle.current());
  EXPECT_EQ(read(16), scene.scene_buffers.inverse_transpose.handle.current());
  EXPECT_EQ(read(17), scene.scene_buffers.world.handle.current());  // stands in for the absent previous transforms
  EXPECT_EQ(read(20), scene.scene.material_data.handle.current());
}

// The meshlet road is a second kernel over the set the scene's road filled:
// after the constants and the slice shift it reads the meshlet visibility
// buffer, writes the five targets and the frame's visibility buffer on from
// the versions the scene's road left, then binds the seven cluster buffers in
// their order, the eight mesh slots and the three transforms.
TEST_F(GBufferTest, TheMeshletRoadRewritesTheScenesTargetsAndBindsTheClustersMeshSlotsAndTransforms) {
  device.format_support.insert(backend::MustQuerySupportFormat::R32g32Sfloat, TextureFormatSupport::SAMPLING |
                                                                                  TextureFormatSupport::RENDER_TARGET |
                                                                                  TextureFormatSupport::STORAGE);
  rg::RenderGraph graph(std::move(store));
  const auto handle = graph.store().allocate_persistent_handles(1)[0];
  namespace mb = tavik_scene_runtime_api::mesh_bindings;
  const mb::WorldRenderGraphBindings scene = scene_bindings(graph);
  const auto buffer = [&](const char* name) {
    return graph.create_buffer(name, 64, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage});
  };
  // Binds its buffers in array order, so the array itself states the order expected below. Each
  // read consumes the builder and hands it back, hence the reassignment.
  struct Clusters {
    std::array<rg::RenderGraphBuffer, 7> buffers;
    rg::PassBuilder bind_to_pass(rg::PassBuilder pass) const {
      for (const auto& b : buffers) pass = std::move(pass).read(b);
      return pass;
    }
  };
  const Clusters clusters{{buffer("instances"), buffer("descs"), buffer("page table"), buffer("slices"),
                           buffer("skinned roots"), buffer("skinned table"), buffer("skinned pool table")}};
  std::array<std::byte, 528> camera{};
  NamedPipelines pipelines;
  const rg::RenderGraphTexture frame_visibility = visibility(graph, 17, 9);
  const rg::RenderGraphTexture meshlet_visibility = visibility(graph, 17, 9);
  GBuffers set = build_from_scene(handle, device, graph, pipelines, frame_visibility, scene, camera, 9);
  const rg::RenderGraphTexture* written[] = {&set.vbuffer_tex_coords,     &set.shading_normal,  &set.geometric_normal,
                                             &set.velocity_and_mip_level, &set.gbuffer_stencil, &frame_visibility};
  // Copied before the second build, because the pointers in written lead to the live textures,
  // whose current version may move on when the meshlet pass writes them.
  std::vector<rg::RenderGraphHandle> after_scene;
  for (const auto* texture : written) after_scene.push_back(texture->handle.current());
  build_from_clusters(graph, pipelines, set, frame_visibility, meshlet_visibility, clusters, 10, scene, camera, 5);

  EXPECT_EQ(pipelines.requested,
            (std::vector<std::string>{std::string(kScenePipeline), std::string(kMeshletPipeline)}));
  const rg::PassRecord& pass = graph.passes().back();
  EXPECT_EQ(pass.name.view(), "Build GBuffers (meshlet)");
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
  EXPECT_EQ((std::array<std::uint32_t, 3>{dispatch.x, dispatch.y, dispatch.z}),
            (std::array<std::uint32_t, 3>{3, 2, 1}));
  // The groups start at these slots: the meshlet visibility buffer at 2, the six written textures
  // at 3, the clusters at 9, the mesh slots at 16 and the transforms at 24.
  ASSERT_EQ(pass.bindings.size(), 2u + 1 + 6 + 7 + 8 + 3);
  const auto& bytes = std::get<rg::binding::Constants>(pass.bindings[0]).bytes;
  ASSERT_EQ(bytes.size(), 544u);
  std::uint32_t tail[4];
  std::memcpy(tail, bytes.data() + 528, 16);
  // The seed must be this call's 5 and not the 9 given to the scene's build, which shows that the
  // constants are filled afresh for the second pass.
  EXPECT_EQ((std::array<std::uint32_t, 4>{tail[0], tail[1], tail[2], tail[3]}),
            (std::array<std::uint32_t, 4>{0, 5, 17, 9}));
  const auto& shift = std::get<rg::binding::Constants>(pass.bindings[1]).bytes;
  ASSERT_EQ(shift.size(), 4u);
  std::uint32_t slice_shift = 0;
  std::memcpy(&slice_shift, shift.data(), 4);
  EXPECT_EQ(slice_shift, 10u);
  const auto read = [&](std::size_t slot) { return std::get<rg::binding::Read>(pass.bindings[slot]).handle; };
  EXPECT_EQ(read(2), meshlet_visibility.handle.current());
  for (std::size_t k = 0; k < 6; ++k) {
    // The whole handle is compared here, version included: the pass has to continue from what the
    // scene's build wrote, not from an earlier state of the same texture.
    EXPECT_EQ(std::get<rg::binding::ReadWrite>(pass.bindings[3 + k]).handle, after_scene[k]) << k;
  }
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(read(9 + k), clusters.buffers[k].handle.current()) << k;
  // Slot 16 holds the mesh parts, so 17 is the second mesh slot.
  EXPECT_EQ(read(17), scene.mesh_bindings.mesh->node_mesh_part_offsets.handle.current()) << "the nodes' first parts";
  EXPECT_EQ(read(24), scene.scene_buffers.world.handle.current());
}

TEST_F(GBufferTest, ClearRoadClearsFiveTexturesAndLeavesTheHistoryAlone) {
  // With the fallback on, a history texture exists even on the first frame; without one there
  // would be nothing to prove untouched.
  rg::kHistoryDebugFallback.set(true);
  rg::RenderGraph graph(std::move(store));
  rg::RenderGraphTexture vb = visibility(graph);
  // Counted after the visibility buffer is made, so that only the passes of clear_empty fall into
  // the range checked below.
  const std::size_t before = graph.passes().size();
  const GBuffers set = clear_empty({0}, device, graph, vb);
  // The switch outlives this test, so it is reset before the first ASSERT, which could otherwise
  // return early and leave it on for later tests.
  rg::kHistoryDebugFallback.set(false);
  ASSERT_TRUE(set.previous_shading_normal.has_value());
  EXPECT_EQ(set.previous_shading_normal->name.view(), "Previous Shading Normal Buffer (Debug Fallback)");
  ASSERT_EQ(graph.passes().size(), before + 5);
  for (std::size_t i = before; i < graph.passes().size(); ++i) {
    EXPECT_EQ(graph.passes()[i].name.view(), "Clear empty meshlet G-buffer");
    EXPECT_NE(std::get<rg::pass_kind::ClearTexture>(graph.passes()[i].kind).texture.index,
              set.previous_shading_normal->handle.index());
  }
}

TEST_F(GBufferTest, MissingRenderTargetSupportStopsBeforeAnyTextureExists) {
  TestDevice weak;
  // Sampling alone passes half of the check, so this fails only if the render target bit is tested
  // too.
  weak.format_support.insert(backend::MustQuerySupportFormat::R32g32Sfloat, TextureFormatSupport::SAMPLING);
  rg::RenderGraph graph(std::move(store));
  // The statement dies in a child process, which leaves this graph usable for the second check.
  // The closing parenthesis right after RENDER_TARGET tells this message from the one that also
  // names STORAGE.
  EXPECT_DEATH(create_textures({0}, weak, graph, 8, 8),
               "R32g32Sfloat does not support FormatFeatureFlags\\(SAMPLING \\| RENDER_TARGET\\)");
  // The scene's kernel stores into the targets as well.
  TestDevice no_storage;
  no_storage.format_support.insert(backend::MustQuerySupportFormat::R32g32Sfloat,
                                   TextureFormatSupport::SAMPLING | TextureFormatSupport::RENDER_TARGET);
  // The same support is enough when storage is false; the last argument is what makes this call
  // panic.
  EXPECT_DEATH(create_textures({0}, no_storage, graph, 8, 8, true),
               "R32g32Sfloat does not support FormatFeatureFlags\\(SAMPLING \\| RENDER_TARGET \\| STORAGE\\)");
}

}  // namespace
}  // namespace tavik_gbuffer
