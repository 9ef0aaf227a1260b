// The fog's extents and dispatch sizes, and what it declares in a recording
// graph: the seven passes in order with their kernels and slot counts, the
// empty history slots of a first frame, the sky's and shadow maps' slots, the
// 16-bit tiled-depth formats on a device without 32-bit storage, and the 17
// slots of its output. The kernels themselves are checked on the GPU in tests/gpu.
#include "tavik_volumetric_fog/volumetric_fog.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "fog_frame.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_volumetric_fog/pass_names.hpp"

namespace tavik_volumetric_fog {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Format = api::TextureFormat;

// Each expected row can be worked out by dividing and rounding up. For 1366x768 at tile 8, 1366 /
// 8 = 170.75 gives 171 columns and 768 / 8 gives 96 rows; groups of eight then need 22x12. The
// froxel count is 171 x 96 x 64 = 1,050,624, and the last two sizes are 12 and 4 bytes for each
// froxel.
TEST(FogPlan, ExtentsGroupsAndListSizesFollowTheRenderExtent) {
  const struct {
    Extent2d render;
    std::uint32_t tile;
    FogPlan expected;
  } cases[] = {
      {{1920, 1080},
       8,
       {{240, 135}, {240, 135, 64}, {240, 135, 1}, {240, 135, 1}, {30, 17, 1}, 2'073'600, 24'883'200, 8'294'400}},
      {{1366, 768},
       8,
       {{171, 96}, {171, 96, 64}, {171, 96, 1}, {171, 96, 1}, {22, 12, 1}, 1'050'624, 12'607'488, 4'202'496}},
      {{1920, 1080},
       16,
       {{120, 68}, {240, 135, 64}, {120, 68, 1}, {240, 135, 1}, {30, 17, 1}, 2'073'600, 24'883'200, 8'294'400}},
      {{160, 90}, 4, {{40, 23}, {20, 12, 64}, {40, 23, 1}, {20, 12, 1}, {3, 2, 1}, 15'360, 184'320, 61'440}},
      {{1, 1}, 8, {{1, 1}, {1, 1, 64}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 64, 768, 256}},
  };
  // The tile 16 and tile 4 rows show that the tile size changes only the tiled-depth extent and
  // its dispatch. The froxel grid stays at an eighth of the render extent: 160x90 at tile 4 has
  // 40x23 depth tiles but a 20x12 grid.
  for (const auto& c : cases) {
    EXPECT_EQ(plan_fog(c.render, c.tile), c.expected) << c.render.width << "x" << c.render.height << " / " << c.tile;
  }
}

// Converting a float outside the range of the target integer is undefined in C++, so the helper
// has to settle the ends itself: negatives and NaN become 0, and 2^32 and above become
// 4,294,967,295. 4,294,967,040 is the largest float below 2^32 and must still pass through
// unchanged.
TEST(FogPlan, FloatCeilingSaturatesIntoU32) {
  const struct {
    float value;
    std::uint32_t expected;
  } cases[] = {
      {170.75f, 171},
      {-0.5f, 0},
      {-3.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {4294967040.0f, 4294967040u},
      {4294967296.0f, 4294967295u},
      {std::numeric_limits<float>::infinity(), 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(ceil_to_u32(c.value), c.expected) << c.value;
  // 16,777,217 is not a float: the extent is computed from the float nearest to it.
  EXPECT_EQ(froxel_grid_extent({16'777'217, 8}).x, 2'097'152u);
}

// Pins the memory layout as well as the defaults, since the block is compared word by word in
// declaration order. The copy takes the size of the struct, which must therefore stay within the
// ten words of the array.
TEST(FogParameters, TheBlockIsEightFloatsThenEightZeroBytes) {
  const VolumetricFogParameters parameters;
  std::array<float, 10> words;
  std::memcpy(words.data(), &parameters, sizeof(parameters));
  const std::array<float, 8> expected = {0.025f, 0.0f, 0.025f, 0.0001f, 0.85f, 0.85f, 0.85f, 0.0f};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(words[i], expected[i]) << i;
  // The last two words are compared as bits because a float comparison would also accept negative
  // zero, whose bytes are not all zero.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(words[8]), 0u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(words[9]), 0u);
}

TEST(FogSlices, BoundariesRunFromNearToFarGeometrically) {
  EXPECT_FLOAT_EQ(froxel_slice_depth(0.0f), kFroxelNearDepth);
  EXPECT_FLOAT_EQ(froxel_slice_depth(64.0f), kFroxelFarDepth);
  // Halfway through the 64 slices the depth is the geometric mean of near and far, not their
  // average. This tells an exponential spacing from a linear one, which the two end points alone
  // cannot do.
  EXPECT_FLOAT_EQ(froxel_slice_depth(32.0f), std::sqrt(kFroxelNearDepth * kFroxelFarDepth));
}

// 4 bytes per slot for constant blocks, one slot for every other binding.
std::size_t slot_count(const rg::PassRecord& record) {
  std::size_t slots = 0;
  for (const rg::Binding& binding : record.bindings) {
    const auto* constants = std::get_if<rg::binding::Constants>(&binding);
    // A constant block of 1,080 bytes adds 270, while an empty binding adds 1 just like a bound
    // texture. An absent input therefore leaves the total unchanged, which is how the tests see
    // that the layout is kept.
    slots += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return slots;
}

// Counts the placeholders bound where an input is absent, one for each, by adding the boolean
// result of the variant check.
std::size_t empty_count(const rg::PassRecord& record) {
  std::size_t empty = 0;
  for (const rg::Binding& binding : record.bindings) empty += std::holds_alternative<rg::binding::Empty>(binding);
  return empty;
}

// Shared set-up for the recording tests: a fake device, named pipelines and a handle counter
// starting at 40, so that persistent keys can be predicted. Tests build a fog and a graph, call
// `record`, then look passes and textures up by name. Nothing is executed; the checks read what
// the graph holds after recording.
class FogRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captured records outlive a single test, so they are cleared here. Otherwise a warning from
    // an earlier test would break the check that a full recording logs nothing.
    tavik_foundation::testing::capture_logs().clear();
    // Both 32-bit formats get sampling and storage, the case in which the tiled depths keep full
    // precision. The test with the limited device builds its own support table instead.
    device.format_support.insert(api::MustQuerySupportFormat::R32g32Sfloat,
                                 api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE);
    device.format_support.insert(api::MustQuerySupportFormat::R32Sfloat,
                                 api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE);
  }

  FogFrame record(rg::RenderGraph& graph, const VolumetricFog& fog, Extent2d extent = {1920, 1080},
                  VolumetricFogInputs inputs = {}) {
    depth_.emplace(graph.create_texture(
        "Scene Depth", rg::TextureDesc::create(rg::TextureDimension::d2(extent.width, extent.height), Format::D32Float,
                                               api::TextureUsage::SAMPLED)));
    noise_.emplace(tavik_blue_noise::BlueNoiseGraphBuffers{
        graph.create_buffer("sobol", 4, {.usage = api::BufferUsage::Storage}),
        graph.create_buffer("scrambling", 4, {.usage = api::BufferUsage::Storage}),
        graph.create_buffer("ranking", 4, {.usage = api::BufferUsage::Storage})});
    // The inputs carry pointers, so the depth texture and the noise buffers live in fixture
    // members rather than in locals. A further call replaces both, which lets one test record into
    // several graphs in turn.
    inputs.depth = &*depth_;
    inputs.blue_noise = &*noise_;
    return record_fog_frame(fog, graph, pipelines, device, inputs);
  }

  // Returns the first pass with the name. When there is none, the test is marked as failed and the
  // first pass is returned so that the caller still has a valid reference; the graph must hold at
  // least one pass for that.
  static const rg::PassRecord& pass(const rg::RenderGraph& graph, std::string_view name) {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph.passes().front();
  }
  // Handles the two kinds of dispatch the fog records. For any other kind `std::get` throws, which
  // fails the test.
  static std::string pipeline_of(const rg::PassRecord& record) {
    if (const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&record.kind)) {
      return std::string(indirect->pipeline->name());
    }
    return std::string(std::get<rg::pass_kind::Dispatch>(record.kind).pipeline->name());
  }
  // The description of the texture this frame created under "Current {name}".
  static api::TextureCreateDesc texture_desc(const rg::RenderGraph& graph, std::string_view name) {
    const std::string current = "Current " + std::string(name);
    for (const auto& entry : graph.resources()) {
      // Resource entries can be empty and may be of other kinds, so both are passed over before
      // the name is compared.
      const auto* texture = entry ? std::get_if<rg::TransientTexture>(&*entry) : nullptr;
      if (texture != nullptr && texture->name.view() == current) return texture->desc;
    }
    // A missing texture fails the test but returns a default description, so the remaining checks
    // still run.
    ADD_FAILURE() << "no texture " << current;
    return {};
  }

  rg::testing::TestDevice device;
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  // Every fog built from this counter advances it, so a second one in the same test gets different
  // handles.
  std::uint64_t handle_counter = 40;

 private:
  std::optional<rg::RenderGraphTexture> depth_;
  std::optional<tavik_blue_noise::BlueNoiseGraphBuffers> noise_;
};

// The slot sums are written in groups so that a mismatch can be traced. In the inject pass the 6
// is the sky, the 5 the shadow maps and the final 10 the textures and buffers at the end, 304
// slots in all. The last pass has the sky but no shadow maps, and comes to 290.
TEST_F(FogRecordingTest, TheSevenPassesRunInOrderWithTheirKernelsSlotsAndDispatches) {
  const VolumetricFog fog(handle_counter);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  record(graph, fog);
  const struct {
    const char* pass;
    const char* kernel;
    std::size_t slots;
    std::array<std::uint32_t, 3> groups;  // zeros: indirect
  } expected[] = {
      {"Compute Tiled Depth Min/Max 8x8", "depth-tiled-min-max-8px#0", 2 + 2 + 2, {240, 135, 1}},
      {"Compute Dilated Tiled Depth", "dilate-depth-tiled#0", 2 + 2, {240, 135, 1}},
      {"Froxel - Inject Depth and Shadows",
       "froxel-inject-density-and-shadows#0",
       270 + 10 + 6 + 3 + 5 + 10,
       {30, 17, 1}},
      {"Froxel - Fill indirect args for blur", "froxel-dispatch-args#0", 2, {1, 1, 1}},
      {"Froxel - Blur revealed froxels", "blur-revealed-froxels#0", 5 + 5, {0, 0, 0}},
      {"Froxel - composite blurred froxels", "froxel-composite-revealed-froxels#0", 5 + 4, {0, 0, 0}},
      {"Froxel - Transmittance And Scattered Light",
       "froxel-transmittance-and-scattered-light#0",
       269 + 10 + 6 + 5,
       {30, 17, 1}},
  };
  // Stops the test on a wrong count, because the loop below indexes the passes by the length of
  // the table.
  ASSERT_EQ(graph.passes().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const rg::PassRecord& record = graph.passes()[i];
    EXPECT_EQ(record.name.view(), expected[i].pass) << i;
    EXPECT_EQ(pipeline_of(record), expected[i].kernel) << i;
    EXPECT_EQ(slot_count(record), expected[i].slots) << expected[i].pass;
    if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) {
      EXPECT_EQ((std::array{dispatch->x, dispatch->y, dispatch->z}), expected[i].groups) << expected[i].pass;
    } else {
      // An indirect pass has no group counts of its own to compare. This branch only makes sure
      // that the table expected an indirect pass here, so a direct pass that turned indirect is
      // caught.
      EXPECT_EQ(expected[i].groups[0], 0u) << expected[i].pass << " is indirect";
    }
  }
  EXPECT_EQ(texture_desc(graph, "Depth Tiled Min/Max").format,
            Format::must_query_support(api::MustQuerySupportFormat::R32g32Sfloat));
  EXPECT_EQ(texture_desc(graph, "Dilated Tiled Depth").format,
            Format::must_query_support(api::MustQuerySupportFormat::R32Sfloat));
  const api::TextureCreateDesc& density = texture_desc(graph, "Froxel Grid - Density");
  // The 3D grid has one texel for each froxel: 1920 / 8 by 1080 / 8 by 64 slices.
  EXPECT_EQ(std::tie(density.width, density.height, density.depth), std::make_tuple(240u, 135u, 64u));
  // With storage support for both 32-bit formats there is no fallback, and so no warning.
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
}

// The link between the passes is the buffer index: the fill pass must write the very buffer from
// which both blur passes take their group counts. If one of them used another buffer, its dispatch
// size would not come from this frame's count.
TEST_F(FogRecordingTest, BothBlurPassesDispatchFromTheArgumentsTheFillPassWrites) {
  const VolumetricFog fog(handle_counter);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  const FogFrame frame = record(graph, fog);
  const rg::PassRecord& fill = pass(graph, "Froxel - Fill indirect args for blur");
  // The single write is checked before it is indexed, and it also shows that the pass writes
  // nothing besides the arguments.
  ASSERT_EQ(fill.writes.size(), 1u);
  EXPECT_EQ(fill.writes[0].index, frame.blur_dispatch_args.handle.index());
  for (const char* name : {"Froxel - Blur revealed froxels", "Froxel - composite blurred froxels"}) {
    const auto& indirect = std::get<rg::pass_kind::DispatchIndirect>(pass(graph, name).kind);
    EXPECT_EQ(indirect.args.index, frame.blur_dispatch_args.handle.index()) << name;
    EXPECT_EQ(indirect.offset, 0u) << name;
  }
  EXPECT_EQ(frame.blur_counter.size_in_bytes(), 4u);
  // Twelve bytes hold the three 32-bit group counts of one indirect dispatch, which is why both
  // passes read at offset 0. The counter is a single 32-bit value.
  EXPECT_EQ(frame.blur_dispatch_args.size_in_bytes(), 12u);
}

// The last ten bindings of the inject pass: dilated, previous min/max, previous
// dilated, previous density, density, previous shadow, shadow, counter, ids, last depth ids.
TEST_F(FogRecordingTest, AFirstFrameBindsEmptyHistorySlotsAndKeepsTheLayout) {
  const VolumetricFog fog(handle_counter);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  record(graph, fog);
  const rg::PassRecord& inject = pass(graph, "Froxel - Inject Depth and Shadows");
  // Sky 6, shadow maps 5, and the four previous textures.
  EXPECT_EQ(empty_count(inject), 6u + 5u + 4u);
  // Counted back from the end in bindings, not slots: the constant block before them is one
  // binding but hundreds of slots.
  const std::size_t first_texture = inject.bindings.size() - 10;
  // These are the previous min/max, dilated, density and shadow textures. They have to stay in
  // place as empty bindings, since leaving them out would shift every later binding.
  for (const std::size_t history : {1, 2, 3, 5}) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(inject.bindings[first_texture + history])) << history;
  }
  // The remaining six belong to the current frame and must be bound even when there is no history.
  for (const std::size_t present : {0, 4, 6, 7, 8, 9}) {
    EXPECT_FALSE(std::holds_alternative<rg::binding::Empty>(inject.bindings[first_texture + present])) << present;
  }
}

TEST_F(FogRecordingTest, TheSkyAndTheShadowMapsFillTheirSlotsWhenGiven) {
  const VolumetricFog fog(handle_counter);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  const auto lut = [&](const char* name) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(4, 4), Format::R16Sfloat, api::TextureUsage::SAMPLED));
  };
  const std::array sky = {lut("sky 0"), lut("sky 1"), lut("sky 2"), lut("sky 3"), lut("sky 4"), lut("sky 5")};
  const std::array cascades = {lut("cascade 0"), lut("cascade 1"), lut("cascade 2"), lut("cascade 3")};
  const rg::RenderGraphBuffer cascade_buffer =
      graph.create_buffer("cascades", 64, {.usage = api::BufferUsage::Storage});
  VolumetricFogInputs inputs;
  // Each read consumes the builder and hands back another, so it is moved through the loop. The
  // six reads must equal the six empty slots they replace, or the following bindings would move.
  inputs.sky = [&](rg::PassBuilder builder) {
    for (const rg::RenderGraphTexture& texture : sky) builder = std::move(builder).read(texture);
    return builder;
  };
  // The struct points at the cascade textures and their buffer, so these locals have to outlive
  // the recording.
  inputs.shadow_maps = FogShadowMaps{{&cascades[0], &cascades[1], &cascades[2], &cascades[3]}, &cascade_buffer};
  record(graph, fog, {1920, 1080}, std::move(inputs));
  // Only the four history slots stay empty: 15 on a bare first frame, less 6 for the sky and 5 for
  // the shadow maps.
  EXPECT_EQ(empty_count(pass(graph, "Froxel - Inject Depth and Shadows")), 4u);
  EXPECT_EQ(empty_count(pass(graph, "Froxel - Transmittance And Scattered Light")), 0u);
  // The total is the same as without a sky or shadow maps, so one kernel layout serves both cases.
  EXPECT_EQ(slot_count(pass(graph, "Froxel - Inject Depth and Shadows")), 270u + 10 + 6 + 3 + 5 + 10);
}

TEST_F(FogRecordingTest, WithoutStorageOn32BitFloatsTheTiledDepthsAre16BitWithTwoWarnings) {
  // Sampling alone is not enough, because compute passes write the tiled depths as storage images.
  rg::testing::TestDevice limited;
  limited.format_support.insert(api::MustQuerySupportFormat::R32g32Sfloat, api::TextureFormatSupport::SAMPLING);
  limited.format_support.insert(api::MustQuerySupportFormat::R32Sfloat, api::TextureFormatSupport::SAMPLING);
  const VolumetricFog fog(handle_counter);
  // Two frames with the same fog show that the warnings are repeated for every recording and not
  // just logged once. The log is cleared each time so that each frame must produce exactly its own
  // two records.
  for (int frame = 0; frame < 2; ++frame) {
    tavik_foundation::testing::capture_logs().clear();
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
    const rg::RenderGraphTexture depth = graph.create_texture(
        "Scene Depth",
        rg::TextureDesc::create(rg::TextureDimension::d2(320, 180), Format::D32Float, api::TextureUsage::SAMPLED));
    const tavik_blue_noise::BlueNoiseGraphBuffers noise{
        graph.create_buffer("sobol", 4, {.usage = api::BufferUsage::Storage}),
        graph.create_buffer("scrambling", 4, {.usage = api::BufferUsage::Storage}),
        graph.create_buffer("ranking", 4, {.usage = api::BufferUsage::Storage})};
    VolumetricFogInputs inputs;
    inputs.depth = &depth;
    inputs.blue_noise = &noise;
    // Rendered directly instead of through `record`, which would pass the fixture's fully capable
    // device.
    fog.render(graph, pipelines, limited, inputs);
    EXPECT_EQ(texture_desc(graph, "Depth Tiled Min/Max").format, Format::R16g16Sfloat);
    EXPECT_EQ(texture_desc(graph, "Dilated Tiled Depth").format, Format::R16Sfloat);
    using tavik_foundation::testing::CapturedRecord;
    const std::vector<CapturedRecord> expected = {
        {tavik_foundation::log::Level::Warn, "tavik_volumetric_fog",
         "R32g32Sfloat does not support the required feature FormatFeatureFlags(STORAGE)."},
        {tavik_foundation::log::Level::Warn, "tavik_volumetric_fog",
         "R32Sfloat does not support the required feature FormatFeatureFlags(STORAGE)."},
    };
    // The whole list is compared, so the order counts too: the min/max format is reported before
    // the dilated one.
    EXPECT_EQ(tavik_foundation::testing::capture_logs().records(), expected) << "frame " << frame;
  }
}

TEST_F(FogRecordingTest, TheOutputBindsSeventeenSlotsAndNoFogSeventeenEmptyOnes) {
  const VolumetricFog fog(handle_counter);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  const FogFrame frame = record(graph, fog, {1366, 768});
  // The output carries the froxel grid's extent, 171x96x64 for 1366x768, and not the render
  // extent.
  EXPECT_EQ(std::tie(frame.output.x, frame.output.y, frame.output.z), std::make_tuple(171u, 96u, 64u));
  frame.output.bind_resources(rg::PassBuilder(graph, "compositing with fog"))
      .dispatch(pipelines.get_pipeline("c"), 1, 1, 1);
  bind_no_fog(rg::PassBuilder(graph, "compositing without fog")).dispatch(pipelines.get_pipeline("c"), 1, 1, 1);
  const rg::PassRecord& with_fog = pass(graph, "compositing with fog");
  EXPECT_EQ(slot_count(with_fog), kOutputSlotCount);
  // Eight bindings make 17 slots because constant blocks count one slot per four bytes. The size
  // is asserted first, as the checks below index up to binding 7.
  ASSERT_EQ(with_fog.bindings.size(), 8u);
  EXPECT_EQ(std::get<rg::binding::Constants>(with_fog.bindings[1]).bytes.size(), 4u);
  std::uint32_t y = 0;
  std::memcpy(&y, std::get<rg::binding::Constants>(with_fog.bindings[2]).bytes.data(), 4);
  EXPECT_EQ(y, 96u);
  // A compositing kernel finds the four textures by position, so their order after the constants
  // is part of the contract.
  const std::array<std::uint32_t, 4> read_order = {
      frame.output.density.handle.index(), frame.output.shadow.handle.index(),
      frame.output.transmittance.handle.index(), frame.output.scattered_light.handle.index()};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::get<rg::binding::Read>(with_fog.bindings[4 + i]).handle.index, read_order[i]) << i;
  }
  const rg::PassRecord& without = pass(graph, "compositing without fog");
  // Without fog there is one empty binding for each slot, constants included, so a pass keeps the
  // same slot numbers whether or not there is fog.
  EXPECT_EQ(without.bindings.size(), kOutputSlotCount);
  EXPECT_EQ(empty_count(without), kOutputSlotCount);
}

// The counter is taken by reference and moves on by four for each fog: 40 to 43 for the first, 44
// to 47 for the second, leaving 48. Distinct keys keep the histories of two fogs apart.
TEST_F(FogRecordingTest, TheFogTakesFourConsecutivePersistentHandles) {
  const VolumetricFog first(handle_counter);
  const VolumetricFog second(handle_counter);
  EXPECT_EQ(handle_counter, 48u);
  EXPECT_EQ(first.handles().density.key, 40u);
  EXPECT_EQ(first.handles().shadow.key, 41u);
  EXPECT_EQ(first.handles().min_max.key, 42u);
  EXPECT_EQ(first.handles().dilated.key, 43u);
  EXPECT_EQ(second.handles().density.key, 44u);
}

// The bucketing tables are checked against the published names; every tile size must record only those.
TEST_F(FogRecordingTest, EveryRecordedPassAndPipelineIsAPublishedName) {
  // The tile size takes part in choosing names and kernels, so each supported size is recorded in
  // a graph of its own.
  for (const std::uint32_t tile : {4u, 8u, 16u}) {
    const VolumetricFog fog(handle_counter, tile);
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
    record(graph, fog, {320, 180});
    for (const rg::PassRecord& record : graph.passes()) {
      EXPECT_NE(std::ranges::find(kPassNames, record.name.view()), kPassNames.end()) << record.name.view();
      std::string pipeline = pipeline_of(record);
      pipeline.resize(pipeline.size() - 2);  // the fake's "#0"
      EXPECT_NE(std::ranges::find(kPipelineNames, pipeline), kPipelineNames.end()) << pipeline;
    }
  }
}

TEST_F(FogRecordingTest, OtherTileSizesThanFourEightAndSixteenStopTheProgram) {
  const VolumetricFog fog(handle_counter, 12);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  // The constructor accepts a size of 12; the stop comes while recording. The death test runs the
  // statement in a child process, so the graph of this process stays as it was.
  EXPECT_DEATH(record(graph, fog), "internal error: entered unreachable code");
}

}  // namespace
}  // namespace tavik_volumetric_fog
