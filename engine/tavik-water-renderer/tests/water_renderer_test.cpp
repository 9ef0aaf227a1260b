// What the water renderer declares in a recording graph: the three passes in
// order with their kernels, permutations, slot positions, dispatch sizes and
// constant blocks; the textures and their extents at full and half
// resolution; the empty slots of absent inputs; the capability override of
// the inline toggle; and a device that can trace neither way. The kernels
// themselves are checked on the GPU in tests/gpu.
#include "tavik_water_renderer/water_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_water_api/toggles.hpp"
#include "tavik_water_renderer/pass_names.hpp"
#include "tavik_water_renderer/toggles.hpp"

namespace tavik_water_renderer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Format = api::TextureFormat;
using Features = tavik_shader_database::ShaderFeatureFlags;
using tavik_foundation::testing::CapturedRecord;

// Fake pipelines named "<name>" for plain lookups and "<name>@<feature bits>" for permutations.
class PermutationPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  // A plain lookup adds no suffix, so the tests can tell it from a feature lookup with no bits
  // set, which ends in "@0".
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return named(name); }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t index) const override {
    // None of the names expected below contains "#", so a pass that asked for a raster permutation
    // would show up as a name mismatch.
    return named(std::string(name) + "#" + std::to_string(index));
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    // The bits are written as one decimal number: the ray query bit 1 together with the value 32
    // reads "@33".
    return named(std::string(name) + "@" + std::to_string(static_cast<std::uint32_t>(features)));
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                                   std::uint32_t) const override {
    return named(name);
  }
  // The recording tests still expect names with bits set, such as "@1", so they hold the renderer
  // to asking for its permutation whatever is reported here.
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

 private:
  static std::shared_ptr<api::Pipeline> named(std::string_view name) {
    // Each lookup makes a new object, so pipelines can be compared by name but not by pointer.
    return std::make_shared<rg::testing::TestPipeline>(std::string(name));
  }
};

class CapableDevice final : public rg::testing::TestDevice {
 public:
  // Returns the public member itself, so a test can change `caps` between two frames and the next
  // query sees the new values.
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  api::DeviceCapabilities caps;
};

// 4 bytes per slot for constant blocks, one slot for every other binding.
std::size_t slot_count(const rg::PassRecord& record) {
  // Gives the position count a shader would see, not the number of bindings. The 536-byte block of
  // the normals pass counts as 536 / 4 = 134 slots, while an empty binding still counts as one
  // because it holds its place.
  std::size_t slots = 0;
  for (const rg::Binding& binding : record.bindings) {
    const auto* constants = std::get_if<rg::binding::Constants>(&binding);
    slots += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return slots;
}

bool is_empty(const rg::Binding& binding) { return std::holds_alternative<rg::binding::Empty>(binding); }

// Accepts read and read-write bindings alike, so a test can check which resource sits in a slot
// without knowing its access. Anything else, an empty slot included, records a failure and yields
// ~0u; the test then carries on.
std::uint32_t read_index(const rg::Binding& binding) {
  if (const auto* read = std::get_if<rg::binding::Read>(&binding)) return read->handle.index;
  if (const auto* write = std::get_if<rg::binding::ReadWrite>(&binding)) return write->handle.index;
  ADD_FAILURE() << "binding " << binding.index() << " is not a resource";
  return ~0u;
}

// Copies the constant block out of a binding, by default the first one, where all three passes
// keep their main block. An index out of range or a binding of another kind throws, which fails
// the test.
template <class Block>
Block constants_of(const rg::PassRecord& record, std::size_t slot = 0) {
  Block block{};
  const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(slot)).bytes;
  EXPECT_EQ(bytes.size(), sizeof(Block));
  // The size check above does not stop the test, so the copy is limited to the smaller of the two
  // sizes. Fields beyond a short block keep the zeros from the initialisation.
  std::memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof(Block)));
  return block;
}

// The toggles this file writes, put back to their retail values around each test.
struct ToggleReset {
  ToggleReset() { reset(); }
  ~ToggleReset() { reset(); }
  // The renderer itself writes kTraceWithRayQuery when the device overrides it, so the values have
  // to be restored even where a test's own writes would not call for it.
  static void reset() {
    kTraceWithRayQuery.set(true);
    kMaxQuality.set(true);
    kHalfResolutionTracing.set(true);
    kTraceScene.set(true);
    tavik_water_api::kWaterTransmittanceColor.set({0.8627f, 0.8784f, 0.8196f});
    tavik_water_api::kWaterTransmittanceAtDistance.set(0.15f);
  }
};

// Holds one graph, one renderer and the inputs of a frame. Every call of record() adds to the same
// graph, so a test that wants to look at a single frame after an earlier one swaps in a fresh
// graph first. Toggles and optional inputs have to be set before record(), since that is when the
// passes are declared.
class WaterRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captured records outlive a single test; without this, the tests that compare the whole log
    // would also see messages from earlier ones.
    tavik_foundation::testing::capture_logs().clear();
    // With both ways of tracing available the toggle alone decides the path, so no override
    // warning is logged unless a test takes a capability away.
    device.caps.supports_inline_ray_tracing = true;
    device.caps.supports_pipeline_ray_tracing = true;
  }

  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height, Format format) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format, api::TextureUsage::SAMPLED));
  }

  // Records one frame at `width` × `height`; every optional input absent.
  std::optional<WaterRenderOutputs> record(std::uint32_t width = 1921, std::uint32_t height = 1081) {
    // Only the sky disk constants are given, which leaves five of the six sky slots empty. Each
    // call replaces the wrappers of the previous frame, as their handles belong to the graph that
    // was current at that time.
    sky_.emplace(tavik_sky::SkyResources{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer("sky disk", 40, {.usage = api::BufferUsage::Storage}),
        .atmosphere_constants = std::nullopt});
    tlas_.emplace(graph.create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    visibility_.emplace(texture("Water - Visibility buffer indices", width, height, Format::R16g16b16a16Uint));
    depth_.emplace(texture("Water - Depth Target", width, height, Format::D32Float));
    previous_.emplace(texture("Visibility buffer indices", width, height, Format::R16g16b16a16Uint));
    scene_.emplace(texture("Compositing target: Part 1", width, height, Format::R11g11b10Ufloat));
    // The inputs hold plain pointers into the fixture's own members, which therefore have to stay
    // alive until render() returns. Only these six are assigned here: whatever a test has put into
    // the other inputs is kept, also over several calls.
    inputs.sky = &*sky_;
    inputs.tlas = &tlas_->handle;
    inputs.water_visibility = &*visibility_;
    inputs.water_depth = &*depth_;
    inputs.previous_visibility = &*previous_;
    inputs.scene_color = &*scene_;
    return renderer.render(device, graph, pipelines, inputs);
  }

  // Finds the first pass of that name. When several frames were recorded into one graph this is
  // the oldest, not the latest.
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph.passes().front();
  }
  // Both kinds of pass carry a pipeline, so the tests can compare kernel names without caring
  // which path was chosen. A pass that is neither a ray trace nor a dispatch throws.
  static std::string pipeline_of(const rg::PassRecord& record) {
    if (const auto* trace = std::get_if<rg::pass_kind::Raytrace>(&record.kind)) {
      return std::string(trace->pipeline->name());
    }
    return std::string(std::get<rg::pass_kind::Dispatch>(record.kind).pipeline->name());
  }
  // The unit depends on the kind of pass: a dispatch gives thread groups, a ray trace gives rays.
  // The same 960 × 540 trace is {120, 68, 1} on the inline path and {960, 540, 1} on the pipeline
  // path.
  static std::array<std::uint32_t, 3> launch_of(const rg::PassRecord& record) {
    if (const auto* trace = std::get_if<rg::pass_kind::Raytrace>(&record.kind)) {
      return {trace->width, trace->height, trace->depth};
    }
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  // The description of the transient texture created under `name`, if any.
  std::optional<api::TextureCreateDesc> texture_desc(std::string_view name) const {
    // Entries may be unset and may hold other kinds of resource, so both are checked before the
    // name is compared. With several matches the first one wins.
    for (const auto& entry : graph.resources()) {
      const auto* texture = entry ? std::get_if<rg::TransientTexture>(&*entry) : nullptr;
      if (texture != nullptr && texture->name.view() == name) return texture->desc;
    }
    return std::nullopt;
  }

  // Declared first, so the toggles are reset before the other members are built and again after
  // they are gone.
  ToggleReset toggles;
  CapableDevice device;
  PermutationPipelines pipelines;
  // Built from `device`, which for that reason has to be declared above it.
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  WaterRenderInputs inputs;
  WaterRenderer renderer;

 private:
  // These own what the pointers in `inputs` refer to. They are optional because their contents can
  // only be created once a graph and a frame size are known.
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<rg::RenderGraphBuffer> tlas_;
  std::optional<rg::RenderGraphTexture> visibility_, depth_, previous_, scene_;
};

TEST(WaterToggles, FourBooleanTogglesAreRegisteredWithRetailValueOn) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // The first name is the one that the override warnings quote for the inline tracing toggle, so
  // renaming it also breaks the device test below.
  const ExpectedToggle expected[] = {
      {"27c9b41e2df4f662", "bool", "true"},
      {"4b07f1ed955414ac", "bool", "true"},
      {"57be71119457c809", "bool", "true"},
      {"7af6036bb57e0a90", "bool", "true"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(WaterPlan, GroupsAreCeilingsAndTheTracedExtentFollowsTheShift) {
  // The traced extent is a shift that rounds down, while groups of 8 × 8 round up. For 1921 × 1081
  // with shift 1 the trace is 960 × 540; the full frame needs 1921 / 8 = 240.125, so 241 groups,
  // and the trace needs 540 / 8 = 67.5, so 68. A 1 × 1 frame at half resolution traces nothing: 1
  // >> 1 is 0, giving zero groups, though the depth stays 1.
  const struct {
    std::uint32_t width, height, shift;
    WaterPlan expected;
  } cases[] = {
      {1921, 1081, 1, {1921, 1081, 1, 960, 540, {241, 136, 1}, {120, 68, 1}, {960, 540, 1}}},
      {1921, 1081, 0, {1921, 1081, 0, 1921, 1081, {241, 136, 1}, {241, 136, 1}, {1921, 1081, 1}}},
      {64, 64, 1, {64, 64, 1, 32, 32, {8, 8, 1}, {4, 4, 1}, {32, 32, 1}}},
      {1, 1, 1, {1, 1, 1, 0, 0, {1, 1, 1}, {0, 0, 1}, {0, 0, 1}}},
      {0, 0, 0, {0, 0, 0, 0, 0, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_water(c.width, c.height, c.shift), c.expected) << c.width << "x" << c.height << " >> " << c.shift;
  }
}

TEST(WaterKernels, TheKernelsFollowThePathAndTheQuality) {
  // The first argument picks inline or pipeline tracing and the second the quality. Shading
  // depends on the quality alone, so its name is the same on both paths.
  EXPECT_EQ(water_kernels(true, false), (WaterKernels{"water-tracing-inline", "water-shading"}));
  EXPECT_EQ(water_kernels(true, true), (WaterKernels{"water-tracing-inline-max-quality", "water-shading-max-quality"}));
  EXPECT_EQ(water_kernels(false, false), (WaterKernels{"water-tracing-pipeline", "water-shading"}));
  EXPECT_EQ(water_kernels(false, true),
            (WaterKernels{"water-tracing-pipeline-max-quality", "water-shading-max-quality"}));
  // The two arguments occupy separate bits: the first adds 32 when it is 1, the second adds 1 for
  // ray queries, so both together give 33.
  EXPECT_EQ(permutation_index(0, false), 0u);
  EXPECT_EQ(permutation_index(0, true), 1u);
  EXPECT_EQ(permutation_index(1, false), 32u);
  EXPECT_EQ(permutation_index(1, true), 33u);
  // The indices are the shader database's feature bits of the same meaning.
  EXPECT_EQ(static_cast<Features>(kRayQueryBit), Features::RayQuery);
}

TEST(WaterConstants, TheBlocksHoldTheirFieldsAtThePublishedOffsets) {
  // The shaders read these blocks by byte offset, so reordering or widening a field breaks them
  // even though the C++ still compiles. The last offsets also explain the slot sums used below:
  // tracing ends at 552 + 4 = 556 bytes, or 139 slots, and shading at 548 + 4 = 552 bytes, or 138.
  EXPECT_EQ(offsetof(FetchNormalsConstants, width), 528u);
  EXPECT_EQ(offsetof(FetchNormalsConstants, height), 532u);
  EXPECT_EQ(offsetof(TracingConstants, trace_width), 536u);
  EXPECT_EQ(offsetof(TracingConstants, frame_value), 544u);
  EXPECT_EQ(offsetof(TracingConstants, shift), 548u);
  EXPECT_EQ(offsetof(TracingConstants, trace_scene), 552u);
  EXPECT_EQ(offsetof(ShadingConstants, transmittance_color), 536u);
  EXPECT_EQ(offsetof(ShadingConstants, transmittance_at_distance), 548u);
}

TEST_F(WaterRecordingTest, OddExtentsGiveCeilingGroupsAndAHalfResolutionTrace) {
  // Runs once. Both values differ from zero, so a camera block or frame value that was never
  // copied cannot pass by matching zeroed memory.
  for (const auto& [camera_byte, frame_value] : {std::pair{std::byte{7}, 0xDEADBEEFu}}) {
    inputs.camera_constants.fill(camera_byte);
    inputs.frame_value = frame_value;
  }
  ASSERT_TRUE(record().has_value());
  // Has to stop the test on failure, because the loop below indexes the passes by position.
  ASSERT_EQ(graph.passes().size(), 3u);
  // The slot sums follow the binding order, with the constant block counted in words. The second 6
  // in the tracing sum is the five textures plus the sun shadow, and the total comes to 208.
  const struct {
    const char* pass;
    const char* kernel;
    std::array<std::uint32_t, 3> launch;
    std::size_t slots;
  } expected[] = {
      {"Water fetch normals", "water-fetch-normals@0", {241, 136, 1}, 134 + 1 + 8 + 8 + 3 + 3 + 1},
      {"Water Tracing",
       "water-tracing-inline-max-quality@1",
       {120, 68, 1},
       139 + 1 + 1 + 8 + 8 + 6 + 6 + 14 + 22 + 2 + 1},
      {"Water Shading Pass", "water-shading-max-quality", {241, 136, 1}, 138 + 6 + 9},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const rg::PassRecord& record = graph.passes()[i];
    EXPECT_EQ(record.name.view(), expected[i].pass) << i;
    EXPECT_EQ(pipeline_of(record), expected[i].kernel) << i;
    EXPECT_EQ(launch_of(record), expected[i].launch) << expected[i].pass;
    EXPECT_EQ(slot_count(record), expected[i].slots) << expected[i].pass;
  }

  const auto fetch = constants_of<FetchNormalsConstants>(pass("Water fetch normals"));
  EXPECT_EQ(fetch.camera, inputs.camera_constants);
  EXPECT_EQ(std::tie(fetch.width, fetch.height), std::make_tuple(1921u, 1081u));
  const auto tracing = constants_of<TracingConstants>(pass("Water Tracing"));
  EXPECT_EQ(tracing.camera, inputs.camera_constants);
  EXPECT_EQ(std::tie(tracing.width, tracing.height, tracing.trace_width, tracing.trace_height, tracing.frame_value,
                     tracing.shift, tracing.trace_scene),
            std::make_tuple(1921u, 1081u, 960u, 540u, 0xDEADBEEFu, 1u, 1u));
  const auto shading = constants_of<ShadingConstants>(pass("Water Shading Pass"));
  EXPECT_EQ(std::tie(shading.width, shading.height), std::make_tuple(1921u, 1081u));
  EXPECT_EQ(shading.transmittance_color, (std::array<float, 3>{0.8627f, 0.8784f, 0.8196f}));
  EXPECT_EQ(shading.transmittance_at_distance, 0.15f);

  // Only the two reflection textures shrink with the trace; the normals and the shaded output keep
  // the full extent. The hit distance texture exists here because the maximum quality toggle is
  // on.
  const struct {
    const char* name;
    std::uint32_t width, height;
    Format format;
  } textures[] = {
      {"Water geometric normals", 1921, 1081, Format::R16g16Sfloat},
      {"Water shading normals TS", 1921, 1081, Format::R16g16Sfloat},
      {"Water reflection contribution", 960, 540, Format::R11g11b10Ufloat},
      {"Water reflection hit t", 960, 540, Format::R16Sfloat},
      {"Water shaded output", 1921, 1081, Format::R11g11b10Ufloat},
  };
  for (const auto& t : textures) {
    const std::optional<api::TextureCreateDesc> desc = texture_desc(t.name);
    ASSERT_TRUE(desc.has_value()) << t.name;
    EXPECT_EQ(std::tie(desc->width, desc->height, desc->format), std::tie(t.width, t.height, t.format)) << t.name;
  }
  // The device supports both paths and the toggle is on, so nothing was overridden and nothing
  // should be logged.
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
}

TEST_F(WaterRecordingTest, FullResolutionTracesEveryPixelAndTheToggledValuesReachTheConstants) {
  // The values are read while the frame is recorded, so all four have to be set before record().
  kHalfResolutionTracing.set(false);
  kTraceScene.set(false);
  tavik_water_api::kWaterTransmittanceColor.set({0.25f, 0.5f, 1.0f});
  tavik_water_api::kWaterTransmittanceAtDistance.set(3.0f);
  record();
  // With shift 0 the trace needs as many groups as the passes that cover the full frame.
  EXPECT_EQ(launch_of(pass("Water Tracing")), (std::array<std::uint32_t, 3>{241, 136, 1}));
  EXPECT_EQ(texture_desc("Water reflection contribution")->width, 1921u);
  const auto tracing = constants_of<TracingConstants>(pass("Water Tracing"));
  EXPECT_EQ(std::tie(tracing.trace_width, tracing.trace_height, tracing.shift, tracing.trace_scene),
            std::make_tuple(1921u, 1081u, 0u, 0u));
  const auto shading = constants_of<ShadingConstants>(pass("Water Shading Pass"));
  EXPECT_EQ(shading.transmittance_color, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
  EXPECT_EQ(shading.transmittance_at_distance, 3.0f);
}

// The normals pass reads the water's record in the scene's material model:
// its word closes the pass, the engine's model value or none.
TEST_F(WaterRecordingTest, TheMaterialModelsWordClosesTheNormalsPass) {
  // The first model is expected as word 0, so a zero in this slot names a model and does not mean
  // that none was given.
  const std::pair<std::optional<tavik_material_api::MaterialModel>, std::uint32_t> cases[] = {
      {std::nullopt, kNoMaterialModel},
      {tavik_material_api::MaterialModel::WeidlichWilkie, 0u},
      {tavik_material_api::MaterialModel::DiffuseSpecular, 1u}};
  for (const auto& [model, word] : cases) {
    SCOPED_TRACE(word);
    inputs.material_model = model;
    ASSERT_TRUE(record(320, 180).has_value());
    // Each case records into the same graph: its pass is the last of the name.
    const rg::PassRecord* last = nullptr;
    // Keeps overwriting the pointer, so it ends at the latest match; pass() would return the first
    // case's pass every time.
    for (const rg::PassRecord& r : graph.passes()) {
      if (r.name.view() == "Water fetch normals") last = &r;
    }
    ASSERT_NE(last, nullptr);
    const rg::PassRecord& fetch = *last;
    ASSERT_EQ(fetch.bindings.size(), 1u + 1 + 8 + 8 + 3 + 3 + 1);
    // Reading the last binding as a single integer also checks that its block is exactly four
    // bytes long.
    EXPECT_EQ(constants_of<std::uint32_t>(fetch, fetch.bindings.size() - 1), word);
  }
}

// Normals bindings: constants, scene 1, world 8, mesh 8, the visibility, the
// two normals, transforms 3, the material model's word. Tracing bindings: constants, tlas, scene 1,
// world 8, mesh 8, sky 6, five textures, sun shadow, clipmap 14, hash grid 22,
// contribution, hit t, then the shading normals.
TEST_F(WaterRecordingTest, AbsentInputsAreEmptySlotsThatKeepTheLaterPositions) {
  // Turning the quality down removes the hit distance texture, which is how this test gets an
  // absent output next to the absent inputs.
  kMaxQuality.set(false);
  const std::optional<WaterRenderOutputs> outputs = record(320, 180);
  ASSERT_TRUE(outputs.has_value());
  const rg::PassRecord& fetch = pass("Water fetch normals");
  ASSERT_EQ(fetch.bindings.size(), 1u + 1 + 8 + 8 + 3 + 3 + 1);
  // Slot 18 follows the constants, the scene slot and two runs of eight: 1 + 1 + 8 + 8. The
  // normals take 19 and 20, the transforms 21 to 23 and the material word 24.
  EXPECT_EQ(read_index(fetch.bindings[18]), inputs.water_visibility->handle.index());
  EXPECT_EQ(read_index(fetch.bindings[19]), outputs->geometric_normals.handle.index());
  EXPECT_EQ(read_index(fetch.bindings[20]), outputs->shading_normals.handle.index());
  for (std::size_t slot = 21; slot < 24; ++slot) EXPECT_TRUE(is_empty(fetch.bindings[slot])) << "transforms " << slot;
  EXPECT_FALSE(texture_desc("Water reflection hit t").has_value());
  const std::optional<api::TextureCreateDesc> contribution = texture_desc("Water reflection contribution");
  ASSERT_TRUE(contribution.has_value());

  const rg::PassRecord& trace = pass("Water Tracing");
  EXPECT_EQ(pipeline_of(trace), "water-tracing-inline@1");
  // Counts bindings, not words, so the constant block is 1 here and not 139. The sum is 70.
  ASSERT_EQ(trace.bindings.size(), 1u + 1 + 1 + 8 + 8 + 6 + 5 + 1 + 14 + 22 + 2 + 1);
  EXPECT_EQ(read_index(trace.bindings[1]), inputs.tlas->index());
  for (std::size_t slot = 2; slot < 2 + 1 + 8 + 8; ++slot) EXPECT_TRUE(is_empty(trace.bindings[slot])) << slot;
  // The first texture sits at 25: constants and tlas, then 17 slots for scene, world and mesh,
  // then six for the sky.
  const std::size_t textures = 2 + 17 + 6;
  const std::array<std::uint32_t, 5> read_order = {
      inputs.water_visibility->handle.index(), inputs.water_depth->handle.index(),
      outputs->geometric_normals.handle.index(), inputs.previous_visibility->handle.index(),
      inputs.scene_color->handle.index()};
  for (std::size_t i = 0; i < read_order.size(); ++i) {
    EXPECT_EQ(read_index(trace.bindings[textures + i]), read_order[i]) << i;
  }
  // Covers slots 30 to 66: the sun shadow, 14 for the clipmap and 22 for the hash grid. The last
  // three slots, 67 to 69, are the contribution, the hit distance and the shading normals.
  for (std::size_t slot = textures + 5; slot < textures + 5 + 1 + 14 + 22; ++slot) {
    EXPECT_TRUE(is_empty(trace.bindings[slot])) << slot;
  }
  EXPECT_FALSE(is_empty(trace.bindings[trace.bindings.size() - 3]));
  EXPECT_TRUE(is_empty(trace.bindings[trace.bindings.size() - 2])) << "the hit distance slot stays, empty";
  EXPECT_EQ(read_index(trace.bindings.back()), outputs->shading_normals.handle.index());

  const rg::PassRecord& shade = pass("Water Shading Pass");
  EXPECT_EQ(pipeline_of(shade), "water-shading");
  ASSERT_EQ(shade.bindings.size(), 1u + 6 + 9);
  // The offsets skip the constant block and the run of six: the sun shadow is slot 12, the
  // contribution 13, the absent hit distance 14 and the output 15.
  EXPECT_TRUE(is_empty(shade.bindings[1 + 6 + 5])) << "sun shadow";
  EXPECT_FALSE(is_empty(shade.bindings[1 + 6 + 6])) << "reflection contribution";
  EXPECT_TRUE(is_empty(shade.bindings[1 + 6 + 7])) << "hit distance";
  EXPECT_EQ(read_index(shade.bindings.back()), outputs->shaded_output.handle.index());
}

TEST_F(WaterRecordingTest, GivenSetsFillTheirSlotsAndMustBindTheirCounts) {
  // Makes a binder that adds `count` buffer reads to a pass. The builder is moved through every
  // step, so the result of each read has to be kept. The buffers are created when the binder runs,
  // in whichever graph the fixture holds by then, which lets the same binder serve a second graph.
  const auto buffers = [&](std::size_t count) {
    return [this, count](rg::PassBuilder builder) {
      for (std::size_t i = 0; i < count; ++i) {
        builder = std::move(builder).read(graph.create_buffer("set", 4, {.usage = api::BufferUsage::Storage}));
      }
      return builder;
    };
  };
  inputs.scene_bindings.bind_to_pass = buffers(1);
  // Variant 1 changes two things at once: the world run has seven slots in place of eight, and 32
  // is added to the permutation of the normals and tracing passes.
  inputs.world_bindings = {.variant = 1, .bind_to_pass = buffers(7)};
  // The clipmap's run as its cache binds it: a block of seven constant words, then seven buffers.
  inputs.clipmap_cache = [&](rg::PassBuilder builder) {
    // Seven words and seven buffers fill the same 14 slots that an absent clipmap leaves empty,
    // although they are only eight bindings.
    builder = std::move(builder).constants(std::array<std::uint32_t, 7>{});
    return buffers(7)(std::move(builder));
  };
  inputs.hash_grid_cache = buffers(22);
  const rg::RenderGraphTexture shadow = texture("Sun shadow", 1921, 1081, Format::R16Sfloat);
  inputs.sun_shadow = &shadow;
  const auto transform_buffer = [&](const char* name) {
    return graph.create_buffer(name, 64, {.usage = api::BufferUsage::Storage});
  };
  const tavik_scene_runtime_api::mesh_bindings::SceneBufferBindings transforms{
      transform_buffer("World transforms"), transform_buffer("Inverse transposes"), std::nullopt};
  inputs.scene_transforms = &transforms;
  record();
  EXPECT_EQ(pipeline_of(pass("Water fetch normals")), "water-fetch-normals@32");
  // The transforms follow the normals, the current ones standing in for the absent previous ones.
  const auto& fetch = pass("Water fetch normals").bindings;
  ASSERT_EQ(fetch.size(), 1u + 1 + 7 + 8 + 3 + 3 + 1);
  // Counted from the end, because the shorter world run moves every later position down by one.
  // The very last binding is the material model's word.
  EXPECT_EQ(read_index(fetch[fetch.size() - 4]), transforms.world.handle.index());
  EXPECT_EQ(read_index(fetch[fetch.size() - 3]), transforms.inverse_transpose.handle.index());
  EXPECT_EQ(read_index(fetch[fetch.size() - 2]), transforms.world.handle.index());
  EXPECT_EQ(pipeline_of(pass("Water Tracing")), "water-tracing-inline-max-quality@33");
  const rg::PassRecord& trace = pass("Water Tracing");
  // Only the absent mesh bindings and the five absent sky resources stay empty.
  EXPECT_EQ(std::ranges::count_if(trace.bindings, is_empty), 8 + 5);
  EXPECT_EQ(trace.bindings.size(), 1u + 1 + 1 + 7 + 8 + 6 + 5 + 1 + (1 + 7) + 22 + 2 + 1);

  // One buffer short of the 22 slots. A wrong count has to stop the program, since it would shift
  // each binding that follows.
  inputs.hash_grid_cache = buffers(21);
  inputs.scene_transforms = nullptr;  // they belong to the first graph
  rg::RenderGraph other{rg::RenderGraphPersistentStore(device)};
  std::swap(graph, other);
  // The statement runs in a child process, so the parent's graph and inputs are left as they were.
  // The text has to appear in the child's error output.
  EXPECT_DEATH(record(), "the hash-grid cache bindings bind 22 slots");
}

TEST_F(WaterRecordingTest, ThePipelinePathTracesEveryCellThroughTheWaterSbt) {
  kTraceWithRayQuery.set(false);
  record();
  const rg::PassRecord& trace = pass("Water Tracing");
  EXPECT_EQ(pipeline_of(trace), "water-tracing-pipeline-max-quality@0");
  // Rays are launched one per traced pixel, so this is the traced extent itself and not a number
  // of 8 × 8 groups.
  EXPECT_EQ(launch_of(trace), (std::array<std::uint32_t, 3>{960, 540, 1}));
  const auto& raytrace = std::get<rg::pass_kind::Raytrace>(trace.kind);
  const auto sbt = std::ranges::find_if(graph.resources(), [&](const auto& entry) {
    return entry && std::holds_alternative<rg::ShaderBindingTableDesc>(*entry) &&
           std::get<rg::ShaderBindingTableDesc>(*entry).name.view() == "Water Sbt";
  });
  ASSERT_NE(sbt, graph.resources().end());
  // The pass refers to its table by position in the graph's resource list, so the index of the
  // entry found has to equal the handle.
  EXPECT_EQ(static_cast<std::uint32_t>(sbt - graph.resources().begin()), raytrace.shader_binding_table.index);
  const auto& records = std::get<rg::ShaderBindingTableDesc>(**sbt).records;
  // The entries number the pipeline's shader groups in sequence: ray generation 0, miss 1, then
  // the two hit groups 2 and 3. Reordering the groups means changing these as well.
  EXPECT_EQ(records.ray_generation_entry, 0u);
  EXPECT_EQ(records.miss_entries, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(records.hit_group_entries, (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(WaterRecordingTest, TheDeviceDecidesTheTracingPathWithOneWarningWhenItOverrides) {
  const std::string inline_off =
      "Feature toggle override; setting `27c9b41e2df4f662` to `false` due to lack of RayQuery support.";
  const std::string inline_on =
      "Feature toggle override; setting `27c9b41e2df4f662` to `true` due to lack of ray tracing pipelines support.";
  // When both ways are available the toggle decides and keeps its value. When only one is, that
  // path is taken, and a toggle that disagrees is rewritten with a warning.
  const struct {
    const char* device;
    bool ray_queries, pipelines, toggle;
    const char* kernel;
    bool toggle_after;
    std::vector<std::string> warnings;
  } cases[] = {
      {"both, toggle on", true, true, true, "water-tracing-inline-max-quality@1", true, {}},
      {"both, toggle off", true, true, false, "water-tracing-pipeline-max-quality@0", false, {}},
      {"inline only, toggle on", true, false, true, "water-tracing-inline-max-quality@1", true, {}},
      {"inline only, toggle off", true, false, false, "water-tracing-inline-max-quality@1", true, {inline_on}},
      {"pipeline only, toggle on", false, true, true, "water-tracing-pipeline-max-quality@0", false, {inline_off}},
      {"pipeline only, toggle off", false, true, false, "water-tracing-pipeline-max-quality@0", false, {}},
  };
  for (const auto& c : cases) {
    for (int frame = 0; frame < 2; ++frame) {
      // The toggle is set for the first frame only. The second starts from what the renderer left
      // behind, which shows that the override lasts and is not reported again.
      if (frame == 0) kTraceWithRayQuery.set(c.toggle);
      tavik_foundation::testing::capture_logs().clear();
      device.caps.supports_inline_ray_tracing = c.ray_queries;
      device.caps.supports_pipeline_ray_tracing = c.pipelines;
      // A fresh graph per frame, because pass() returns the first match and would otherwise keep
      // finding the first frame's trace.
      rg::RenderGraph fresh{rg::RenderGraphPersistentStore(device)};
      std::swap(graph, fresh);
      ASSERT_TRUE(record().has_value()) << c.device;
      EXPECT_EQ(pipeline_of(pass("Water Tracing")), c.kernel) << c.device << ", frame " << frame;
      EXPECT_EQ(kTraceWithRayQuery.get(), c.toggle_after) << c.device;
      // Stays empty for the second frame, so any repeated warning fails the comparison.
      std::vector<CapturedRecord> expected;
      if (frame == 0) {
        for (const std::string& text : c.warnings) {
          expected.push_back({tavik_foundation::log::Level::Warn, "tavik_water_renderer", text});
        }
      }
      EXPECT_EQ(tavik_foundation::testing::capture_logs().records(), expected) << c.device << ", frame " << frame;
    }
  }
}

TEST_F(WaterRecordingTest, ADeviceThatTracesNeitherWayDrawsNoWaterAndWarnsOnce) {
  device.caps.supports_inline_ray_tracing = false;
  device.caps.supports_pipeline_ray_tracing = false;
  // The log is not cleared between the attempts, so the single record expected at the end shows
  // that neither another frame nor a changed toggle repeats the warning.
  for (const bool toggle : {true, false, true}) {
    kTraceWithRayQuery.set(toggle);
    EXPECT_FALSE(record().has_value());
    EXPECT_EQ(kTraceWithRayQuery.get(), toggle) << "the toggle is left alone";
  }
  EXPECT_TRUE(graph.passes().empty());
  const std::vector<CapturedRecord> expected = {
      {tavik_foundation::log::Level::Warn, "tavik_water_renderer",
       "Water is not drawn: the device supports neither ray queries nor ray tracing pipelines."}};
  EXPECT_EQ(tavik_foundation::testing::capture_logs().records(), expected);
}

TEST_F(WaterRecordingTest, AMissingWaterDepthStopsTheProgram) {
  // The depth is cleared after record(), which would assign it again, and render() is then called
  // directly. The first frame has to succeed, as it fills in the other required inputs.
  EXPECT_DEATH(
      {
        record();
        inputs.water_depth = nullptr;
        renderer.render(device, graph, pipelines, inputs);
      },
      "feature toggle is true, this should exist");
}

// The bucketing tables are checked against the published names; every path must record only those.
TEST_F(WaterRecordingTest, EveryRecordedPassAndPipelineIsAPublishedName) {
  for (const bool inline_tracing : {true, false}) {
    for (const bool max_quality : {true, false}) {
      kTraceWithRayQuery.set(inline_tracing);
      kMaxQuality.set(max_quality);
      rg::RenderGraph fresh{rg::RenderGraphPersistentStore(device)};
      // Leaves only the passes of the current combination in the graph, so a failure belongs to
      // the toggles just set.
      std::swap(graph, fresh);
      record(64, 64);
      // The loop variable hides the fixture's record() inside this body.
      for (const rg::PassRecord& record : graph.passes()) {
        EXPECT_NE(std::ranges::find(kPassNames, record.name.view()), kPassNames.end()) << record.name.view();
        std::string pipeline = pipeline_of(record);
        // Cuts off the feature bits, as the published names have none. A plain name has no "@", so
        // find() returns npos and substr() keeps the whole of it.
        pipeline = pipeline.substr(0, pipeline.find('@'));
        EXPECT_NE(std::ranges::find(kPipelineNames, pipeline), kPipelineNames.end()) << pipeline;
      }
    }
  }
}

}  // namespace
}  // namespace tavik_water_renderer
