// What the cascaded shadows declare in a recording graph: the pass list with
// and without casters, the ceiling-divided dispatches, the bounds buffer's
// starting words every frame, the constants, the half-resolution resolve and
// the stop without caster draws. The kernels run on lavapipe in tests/gpu.
#include "tavik_shadow_mapping/csm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_rasterization/testing/culling_inputs.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_shadow_mapping {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Records frames against a fake device and inspects the resulting pass records. Tests may pass
// their own graph to the helpers, but they share the fixture's RasterShadows, so its state carries
// over from one recorded graph to the next within a test.
class RasterShadowsRecordingTest : public ::testing::Test {
 protected:
  // Only the D32Float format also gets depth usage; other formats are sampled only.
  rg::RenderGraphTexture texture(rg::RenderGraph& into, const char* name, std::uint32_t width, std::uint32_t height,
                                 api::TextureFormat format) {
    const api::TextureUsage usage = format == api::TextureFormat::D32Float
                                        ? api::TextureUsage::SAMPLED | api::TextureUsage::DEPTH
                                        : api::TextureUsage::SAMPLED;
    return into.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format, usage));
  }
  // The size is 64 bytes whatever the buffer is for, and the death test counts on that for the
  // commands buffer.
  static rg::RenderGraphBuffer buffer(rg::RenderGraph& into, const char* name) {
    return into.create_buffer(name, 64, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  }
  // The buffers do not grow with the counts. At 24 bytes a command, 64 bytes hold two, so callers
  // that expect success must ask for at most two draws.
  ShadowCasterDraws casters(rg::RenderGraph& into, std::uint32_t instances, std::uint32_t draws) {
    return {buffer(into, "indices"),
            buffer(into, "positions"),
            buffer(into, "instances"),
            buffer(into, "commands"),
            instances,
            draws};
  }
  // Only the sun buffer is present; the other five entries stay empty.
  tavik_sky::SkyResources sky(rg::RenderGraph& into) {
    return {std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer(into, "sun"), std::nullopt};
  }

  // One frame into `into`; the pass names in order.
  std::vector<std::string> frame(rg::RenderGraph& into, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t instances, std::uint32_t draws = 1) {
    // The texture size is what drives the dispatch sizes under test; the scene bounds below are
    // fixed so that the constants test can compare them.
    const rg::RenderGraphTexture depth = texture(into, "depth", width, height, api::TextureFormat::D32Float);
    const tavik_sky::SkyResources resources = sky(into);
    const DirectionalShadowInputs inputs{depth, camera, resources, {-1, -2, -3}, {4, 5, 6}};
    // Kept in the fixture so that a test can look at the maps after the call; each new frame
    // replaces the previous result.
    maps.emplace(
        shadows.render_directional_light_shadows_indirect(into, pipelines, casters(into, instances, draws), inputs));
    std::vector<std::string> names;
    // Lists everything the graph holds, not just what this call added, so comparing whole lists
    // needs a fresh graph.
    for (const rg::PassRecord& record : into.passes()) names.emplace_back(record.name.view());
    return names;
  }
  // Returns the first match, which matters for names that repeat, such as the four raster passes.
  // A missing name records a failure and falls back to pass 0 so that the reference stays valid;
  // the checks that follow may then fail too.
  static const rg::PassRecord& named(const rg::RenderGraph& from, std::string_view name) {
    for (const rg::PassRecord& record : from.passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return from.passes().at(0);
  }
  // std::get throws for a pass that is not a direct dispatch, so this also checks the kind.
  static std::array<std::uint32_t, 3> groups(const rg::PassRecord& record) {
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  // Expects the constants to be the pass's first binding. A size mismatch is reported but does not
  // stop the test, so the copy takes the smaller of the two sizes and any remaining bytes of the
  // value stay zero.
  template <class T>
  static T constants_of(const rg::PassRecord& record) {
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(0)).bytes;
    EXPECT_EQ(bytes.size(), sizeof(T));
    T value{};
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
  }

  // Members are built in this order: the graph's store needs the device, and the shadows need the
  // graph's store.
  tavik_render_graph::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  RasterShadows shadows{graph.store(), {2048, 2048}, {512, 512}};
  tavik_camera::Camera camera{tavik_camera::CameraController{}};
  std::optional<RasterShadowMaps> maps;
};

// Either count being zero is enough to skip drawing. The three SDSM passes are still recorded, but
// the receiver mask passes go away together with the draws.
TEST_F(RasterShadowsRecordingTest, ScenesWithoutInstancesOrDrawsOnlyClearTheFourMaps) {
  const std::vector<std::string> cleared{"SDSM Reduce MinMax Z",       "SDSM Reduce Cascade Bounds",
                                         "SDSM Build Cascades",        "Clear shadow map cascade 0",
                                         "Clear shadow map cascade 1", "Clear shadow map cascade 2",
                                         "Clear shadow map cascade 3"};
  // The four equal names are one raster pass per cascade; the comparison is ordered, so the mask
  // must be cleared, then built, before the first of them.
  const std::vector<std::string> drawn{"SDSM Reduce MinMax Z",
                                       "SDSM Reduce Cascade Bounds",
                                       "SDSM Build Cascades",
                                       "Clear Shadow Receiver Mask",
                                       "Build Shadow Receiver Mask",
                                       "Shadow Map Raster Opaque Pass (indirect)",
                                       "Shadow Map Raster Opaque Pass (indirect)",
                                       "Shadow Map Raster Opaque Pass (indirect)",
                                       "Shadow Map Raster Opaque Pass (indirect)"};
  const struct {
    std::uint32_t instances, draws;
    const std::vector<std::string>& passes;
  } cases[] = {{0, 0, cleared}, {0, 3, cleared}, {5, 0, cleared}, {5, 2, drawn}};
  for (const auto& c : cases) {
    // A new graph for each case, as passes left from the previous one would lengthen the list.
    rg::RenderGraph into{rg::RenderGraphPersistentStore(device)};
    EXPECT_EQ(frame(into, 64, 32, c.instances, c.draws), c.passes) << c.instances << " instances, " << c.draws;
  }
}

// The first reduction divides by 8 and the other two by 32, both rounding up. For 1920 x 1080 that
// is 240 x 135 and 60 x 34, since 1080 / 32 = 33.75. One more texel each way gives 241 x 136,
// while 1081 / 32 still rounds to 34.
TEST_F(RasterShadowsRecordingTest, ReduceAndMaskDispatchesDivideTheDepthRoundingUp) {
  const struct {
    std::uint32_t width, height;
    std::array<std::uint32_t, 3> per_texel, per_block;
  } cases[] = {
      {1920, 1080, {240, 135, 1}, {60, 34, 1}},
      {1921, 1081, {241, 136, 1}, {61, 34, 1}},
      {31, 33, {4, 5, 1}, {1, 2, 1}},
      {1, 1, {1, 1, 1}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    rg::RenderGraph into{rg::RenderGraphPersistentStore(device)};
    // One instance and the default single draw, because the mask passes are recorded only when
    // there is something to draw.
    frame(into, c.width, c.height, 1);
    EXPECT_EQ(groups(named(into, kReduceMinMaxPass)), c.per_texel) << c.width;
    EXPECT_EQ(groups(named(into, kReducePass)), c.per_block) << c.width;
    EXPECT_EQ(groups(named(into, kBuildReceiverMaskPass)), c.per_block) << c.width;
    EXPECT_EQ(groups(named(into, kBuildCascadesPass)), (std::array<std::uint32_t, 3>{1, 1, 1}));
    // Does not depend on the depth size: the mask's 12,288 words over 192 groups make 64 words a
    // group.
    EXPECT_EQ(groups(named(into, kClearReceiverMaskPass)), (std::array<std::uint32_t, 3>{192, 1, 1}));
    // The constants carry the size in texels, not the rounded group counts.
    const auto minmax = constants_of<ReduceMinMaxConstants>(named(into, kReduceMinMaxPass));
    EXPECT_EQ(minmax.width, c.width);
    EXPECT_EQ(minmax.height, c.height);
  }
}

TEST_F(RasterShadowsRecordingTest, TheBoundsBufferStartsFromItsExtremesEveryFrame) {
  std::array<std::uint32_t, kBoundsWords> expected{};
  // Even words start at the largest 32-bit value and odd words at zero.
  for (std::size_t i = 0; i < expected.size(); i += 2) expected[i] = 0xFFFFFFFFu;
  // Searches the graph's resources by name. Entries can be empty, and only a BufferWithData has
  // contents to compare, so both are checked before the name is read.
  const auto bounds_of = [](const rg::RenderGraph& from) {
    for (const auto& entry : from.resources()) {
      const auto* data = entry ? std::get_if<rg::BufferWithData>(&*entry) : nullptr;
      if (data != nullptr && data->name.view() == kBoundsBufferName) {
        std::array<std::uint32_t, kBoundsWords> words{};
        EXPECT_EQ(data->contents->size(), sizeof(words));
        std::memcpy(words.data(), data->contents->data(), std::min(sizeof(words), data->contents->size()));
        return words;
      }
    }
    // Reached only if no name matched; the zeros returned then also fail the comparison, since the
    // expected even words are not zero.
    ADD_FAILURE() << "no bounds buffer";
    return std::array<std::uint32_t, kBoundsWords>{};
  };
  // The persistent maps carry over between frames; the bounds never do.
  rg::RenderGraph first{rg::RenderGraphPersistentStore(device)};
  frame(first, 64, 64, 2);
  EXPECT_EQ(bounds_of(first), expected);
  // A second graph with the same shadows object stands for the next frame; contents supplied only
  // on first use would be missing from it.
  rg::RenderGraph second{rg::RenderGraphPersistentStore(device)};
  frame(second, 64, 64, 2);
  EXPECT_EQ(bounds_of(second), expected);
}

// Uses values that differ from each other where it can, so that swapped fields show up as a failed
// comparison.
TEST_F(RasterShadowsRecordingTest, TheCascadeConstantsCarryTheCameraParametersAndBounds) {
  camera.near_plane = 0.25F;
  // Element [2][3] sits at 2 * 4 + 3 = 11 when the rows of four are laid end to end, and it must
  // come out below as clip_to_view_w_scale.
  camera.current.clip_to_view[2][3] = 4.0F;  // word 11 of the record
  frame(graph, 160, 90, 1);
  const auto reduce = constants_of<ReduceCascadeBoundsConstants>(named(graph, kReducePass));
  EXPECT_EQ(reduce.clip_to_view_w_scale, 4.0F);
  EXPECT_EQ(reduce.split_blend, 0.5F);
  EXPECT_EQ(reduce.near_plane, 0.25F);
  EXPECT_EQ(reduce.max_distance, 1000.0F);
  EXPECT_EQ(reduce.cascade_count, 4u);
  // The whole camera record travels as bytes, so it is compared against the same conversion
  // instead of field by field.
  EXPECT_EQ(reduce.camera, tavik_camera::Camera::gpu_constants(camera.current).to_bytes());
  const auto build = constants_of<BuildCascadesConstants>(named(graph, kBuildCascadesPass));
  EXPECT_EQ(build.near_cascade_resolution, (Resolution{2048, 2048}));
  EXPECT_EQ(build.far_cascade_resolution, (Resolution{512, 512}));
  EXPECT_EQ(build.scene_bounds_min, (std::array<float, 3>{-1, -2, -3}));
  EXPECT_EQ(build.scene_bounds_max, (std::array<float, 3>{4, 5, 6}));
  const auto clear = constants_of<ClearConstants>(named(graph, kClearReceiverMaskPass));
  // The same 12,288 words that give the 192 groups in the dispatch test.
  EXPECT_EQ(clear.word_count, 12'288u);
  EXPECT_EQ(clear.value, 0x3F800000u);
  // Six sky slots after the constants, then the bounds read and the five writes.
  EXPECT_EQ(named(graph, kBuildCascadesPass).bindings.size(), 1u + 6u + 1u + 1u + 4u);
  // Stops here if no maps were stored, since the lines below dereference the optional.
  ASSERT_TRUE(maps);
  // Map 0 takes the near resolution and map 3 the far one.
  EXPECT_EQ(maps->cascade_maps[0].desc.width, 2048u);
  EXPECT_EQ(maps->cascade_maps[3].desc.width, 512u);
  EXPECT_EQ(maps->cascade_maps[3].desc.format, api::TextureFormat::D32Float);
  EXPECT_EQ(maps->cascade_data.size_in_bytes(), 304u);

  // What the fog reads: the four maps, cascade 0 first, then the cascade data.
  maps->bind_to_pass(rg::PassBuilder(graph, "reader")).dispatch(pipelines.get_pipeline("reader"), 1, 1, 1);
  // The reader pass was recorded last, so back() is that pass. std::get throws if a binding is
  // anything but a read, which means bind_to_pass may add reads only.
  std::vector<std::uint32_t> read;
  for (const rg::Binding& binding : graph.passes().back().bindings)
    read.push_back(std::get<rg::binding::Read>(binding).handle.index);
  // Handles are compared by index and in order, so binding the maps in another sequence fails even
  // if all five resources are there.
  std::vector<std::uint32_t> expected;
  for (const rg::RenderGraphTexture& map : maps->cascade_maps) expected.push_back(map.handle.index());
  expected.push_back(maps->cascade_data.handle.index());
  EXPECT_EQ(read, expected);
}

// Half sizes round up: 1921 x 1081 resolves at 961 x 541, while even sizes halve exactly. Without
// halving there is no upsample pass and the resolve writes the final texture itself.
TEST_F(RasterShadowsRecordingTest, TheResolveAtHalfResolutionRoundsUpAndUpsamplesToTheDepthSize) {
  const struct {
    bool half;
    std::uint32_t width, height, resolve_width, resolve_height;
    std::vector<std::string> passes;
  } cases[] = {
      {true, 1921, 1081, 961, 541, {"Resolve Shadows", "Upsample Shadows"}},
      {true, 1920, 1080, 960, 540, {"Resolve Shadows", "Upsample Shadows"}},
      {false, 1921, 1081, 1921, 1081, {"Resolve Shadows"}},
  };
  for (const auto& c : cases) {
    rg::RenderGraph into{rg::RenderGraphPersistentStore(device)};
    const rg::RenderGraphTexture depth = texture(into, "depth", c.width, c.height, api::TextureFormat::D32Float);
    const rg::RenderGraphTexture normals = texture(into, "normals", c.width, c.height, api::TextureFormat::R16Sfloat);
    const tavik_sky::SkyResources resources = sky(into);
    const DirectionalShadowInputs inputs{depth, camera, resources, {}, {}};
    // No casters are needed: the maps still come back, merely cleared, and the resolve takes them
    // as they are.
    const RasterShadowMaps shadow_maps =
        shadows.render_directional_light_shadows_indirect(into, pipelines, casters(into, 0, 0), inputs);
    // Marks where the shadow map passes end, so that only the passes added by the resolve are
    // compared.
    const std::size_t before = into.passes().size();
    const rg::RenderGraphTexture result =
        shadows.resolve_shadows(into, pipelines, shadow_maps, inputs, normals, c.half);
    std::vector<std::string> names;
    for (std::size_t i = before; i < into.passes().size(); ++i) names.emplace_back(into.passes()[i].name.view());
    EXPECT_EQ(names, c.passes);
    // The returned texture has the same name, size and format in both modes; only the resolve's
    // own target differs.
    EXPECT_EQ(result.name.view(), kResultName);
    EXPECT_EQ(result.desc.width, c.width);
    EXPECT_EQ(result.desc.height, c.height);
    EXPECT_EQ(result.desc.format, api::TextureFormat::R16Unorm);
    const rg::PassRecord& resolve = into.passes()[before];
    const auto constants = constants_of<ResolveConstants>(resolve);
    // The full size and the divisor, never the reduced size.
    EXPECT_EQ(constants.width, c.width);
    EXPECT_EQ(constants.height, c.height);
    EXPECT_EQ(constants.divisor, c.half ? 2u : 1u);
    EXPECT_EQ(constants.resolve_params, (std::array<float, 2>{2.0F, 3.8F}));
    // The texture the resolve writes, by its name and size.
    const auto& writes = resolve.writes;
    // Must stop on a mismatch, because the next line indexes the first write.
    ASSERT_EQ(writes.size(), 1u);
    const auto& entry = into.resources().at(writes[0].index);
    // Checks the entry and its kind before std::get, which would throw on another kind of
    // resource.
    ASSERT_TRUE(entry && std::holds_alternative<rg::TransientTexture>(*entry));
    const auto& target = std::get<rg::TransientTexture>(*entry);
    EXPECT_EQ(target.name.view(), c.half ? kHalfResultName : kResultName);
    EXPECT_EQ(target.desc.width, c.resolve_width);
    EXPECT_EQ(target.desc.height, c.resolve_height);
    // Groups follow the reduced size, in tiles of 8: 961 x 541 needs (961 + 7) / 8 = 121 by (541 +
    // 7) / 8 = 68.
    EXPECT_EQ(groups(resolve),
              (std::array<std::uint32_t, 3>{(c.resolve_width + 7) / 8, (c.resolve_height + 7) / 8, 1}));
    // Only the half-resolution cases have a pass at before + 1; at full size this index would run
    // past the end.
    if (c.half) {
      const auto upsample = constants_of<UpsampleConstants>(into.passes()[before + 1]);
      EXPECT_EQ(upsample.width, c.width);
      EXPECT_EQ(upsample.scale, 2u);
      EXPECT_EQ(upsample.depth_tolerance, 0.02F);
    }
  }
}

// Each side is raised to one on its own, so {0, 16} becomes {1, 16} and the side that was not zero
// keeps its value.
TEST_F(RasterShadowsRecordingTest, ZeroSidedCascadeResolutionsGiveMapsOneTexelWide) {
  const struct {
    Resolution near, far, near_map, far_map;
  } cases[] = {
      {{2048, 2048}, {0, 0}, {2048, 2048}, {1, 1}},
      {{0, 16}, {512, 0}, {1, 16}, {512, 1}},
  };
  for (const auto& c : cases) {
    rg::RenderGraph into{rg::RenderGraphPersistentStore(device)};
    // Replaces the fixture's object, because the resolutions are given at construction.
    shadows = RasterShadows(into.store(), c.near, c.far);
    // With no instances or draws the maps are still created, which is all this test looks at.
    frame(into, 16, 16, 0, 0);
    ASSERT_TRUE(maps);
    for (std::size_t i = 0; i < kCascadeCount; ++i) {
      // Cascades 0 to 2 share the near resolution; only the last one uses the far resolution.
      const Resolution expected = i < 3 ? c.near_map : c.far_map;
      EXPECT_EQ((Resolution{maps->cascade_maps[i].desc.width, maps->cascade_maps[i].desc.height}), expected) << i;
    }
  }
}

// The world's bindings (D = 100 draw slots, I = 300 instances by default):
// without instances only the four cascade clears; with instances but no draw
// slots the culling records nothing and every cascade clears its depth;
// otherwise each cascade draws its own four buckets (opaque, then cut-out)
// from the monolith index buffer, with the permutations `permutation_select`
// picks, reading its four per-draw slots.
TEST_F(RasterShadowsRecordingTest, TheWorldsCastersAreCulledPerCascadeAndDrawnOrCleared) {
  // These three passes must come first in every case, with or without casters.
  const std::vector<std::string> sdsm{std::string(kReduceMinMaxPass), std::string(kReducePass),
                                      std::string(kBuildCascadesPass)};
  // rasters, depth_clears and cascade_clears exclude one another here: in each case one of them is
  // 4 and the others are 0, one pass per cascade. The number after # in a pipeline name is the
  // permutation: always 1 without selection, 0 then 1 with it.
  const struct Case {
    std::uint32_t instances, draws;
    bool permutation_select;
    std::size_t rasters, depth_clears, cascade_clears;
    std::vector<std::string> pipelines;  // of each cascade's draws
  } cases[] = {
      {300,
       100,
       false,
       4,
       0,
       0,
       {"opaque-shadows-indirect#1", "opaque-shadows-indirect#1", "alpha-tested-shadows-indirect#1",
        "alpha-tested-shadows-indirect#1"}},
      {300,
       100,
       true,
       4,
       0,
       0,
       {"opaque-shadows-indirect#0", "opaque-shadows-indirect#1", "alpha-tested-shadows-indirect#0",
        "alpha-tested-shadows-indirect#1"}},
      {300, 0, false, 0, 4, 0, {}},
      {0, 100, false, 0, 0, 4, {}},
  };
  for (const Case& c : cases) {
    rg::RenderGraph into{rg::RenderGraphPersistentStore(device)};
    tavik_rasterization::testing::CullingInputs world(into);
    // Changed before the call and through world.indirect, which the recorded frame must see by way
    // of world.inputs.
    world.indirect.instance_count = c.instances;
    world.indirect.draw_count = c.draws;
    const rg::RenderGraphTexture depth = texture(into, "depth", 64, 64, api::TextureFormat::D32Float);
    const tavik_sky::SkyResources resources = sky(into);
    const DirectionalShadowInputs inputs{depth, camera, resources, {}, {}};
    // A value set on the shadows object that has to reach every draw as the last push constant
    // word, checked below.
    shadows.cutout_material_model = 1;
    shadows.render_directional_light_shadows_indirect(into, pipelines, world.inputs, inputs, c.permutation_select);
    std::vector<std::string> names;
    std::size_t rasters = 0, depth_clears = 0, cascade_clears = 0;
    for (const rg::PassRecord& record : into.passes()) {
      names.emplace_back(record.name.view());
      depth_clears += record.name.view() == kClearDepthPass ? 1 : 0;
      cascade_clears += record.name.view().starts_with("Clear shadow map cascade") ? 1 : 0;
      // The clears are counted before this line; everything after it applies to raster passes
      // only.
      if (record.name.view() != kRasterPass) continue;
      ++rasters;
      const auto& draw = std::get<rg::pass_kind::DrawIndexedIndirect>(record.kind);
      std::vector<std::string> drawn;
      for (std::size_t i = 0; i < draw.entries.size(); ++i) {
        drawn.emplace_back(draw.entries[i].pipeline->name());
        // The CPU side gives the full draw slot count as the limit, whatever the culling leaves.
        EXPECT_EQ(draw.entries[i].max_draw_count, c.draws);
        const std::span<const std::uint32_t> words = draw.entries[i].push_constants.words();
        ASSERT_EQ(words.size(), 6u);
        // Positions restart at 0 for each cascade, so a draw is numbered within its own four
        // buckets and not across all sixteen.
        EXPECT_EQ(words[0], i) << "bucket position";
        EXPECT_EQ(words[5], 1u) << "the material model";
      }
      EXPECT_EQ(drawn, c.pipelines);
      // The matrix, 8 mesh, 3 transform and 39 scene slots, then the four per-draw slots.
      EXPECT_EQ(record.bindings.size(), 1u + 8 + 3 + 39 + 4);
    }
    // Taking the first three names assumes at least three passes were recorded.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), sdsm);
    EXPECT_EQ(rasters, c.rasters) << c.instances << " " << c.draws;
    EXPECT_EQ(depth_clears, c.depth_clears) << c.instances << " " << c.draws;
    EXPECT_EQ(cascade_clears, c.cascade_clears) << c.instances << " " << c.draws;
    // Culling and drawing go together: the cull pass must be there exactly when raster passes are.
    const bool culled = std::find(names.begin(), names.end(), "Shadow Cull Instances") != names.end();
    EXPECT_EQ(culled, c.rasters > 0);
    if (c.instances == 0) {
      EXPECT_EQ(names.size(), 7u) << "the three SDSM passes and four clears only";
    }
  }
}

using RasterShadowsDeathTest = RasterShadowsRecordingTest;

// EXPECT_DEATH runs its statement in a child process, so passes recorded before the stop never
// reach the graph here and all four checks can share it. The text is a regular expression matched
// against the child's error output.
TEST_F(RasterShadowsDeathTest, DrawingWithoutCasterDrawsBindingsOrEnoughCommandsStops) {
  const rg::RenderGraphTexture depth = texture(graph, "depth", 8, 8, api::TextureFormat::D32Float);
  const tavik_sky::SkyResources resources = sky(graph);
  const DirectionalShadowInputs inputs{depth, camera, resources, {}, {}};
  EXPECT_DEATH(shadows.render_directional_light_shadows_indirect(graph, pipelines, std::nullopt, inputs),
               "Indirect rasterization bindings must exist");
  // The commands buffer of the fixture holds 64 bytes: two commands, not three.
  EXPECT_DEATH(shadows.render_directional_light_shadows_indirect(graph, pipelines, casters(graph, 1, 3), inputs),
               "3 shadow caster draws need 72 bytes of commands; the buffer holds 64");
  tavik_rasterization::testing::CullingInputs world(graph);
  // The same message as for absent casters, this time through the overload that takes raster
  // inputs.
  world.inputs.indirect.reset();
  EXPECT_DEATH(shadows.render_directional_light_shadows_indirect(graph, pipelines, world.inputs, inputs, false),
               "Indirect rasterization bindings must exist");
  // Instances without mesh bindings stop in the culling's first pass that binds them.
  tavik_rasterization::testing::CullingInputs unbound(graph);
  // The indirect bindings stay in place, so the stop comes from the missing mesh bindings and not
  // from the earlier check.
  unbound.inputs.mesh_bindings.reset();
  EXPECT_DEATH(shadows.render_directional_light_shadows_indirect(graph, pipelines, unbound.inputs, inputs, false),
               "bind_expect: `.*RenderGraphMeshBindings` is None");
}

}  // namespace
}  // namespace tavik_shadow_mapping
