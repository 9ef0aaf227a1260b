// What the diffuse GI frame declares in a recording graph: extents, buffer
// sizes and group counts; the passes in order with their kernels and tracing
// form; the constant records byte by byte; the empty slots of absent caches
// and histories; the first frame's history flag; and the frames that record
// nothing or no debug view. The kernels are checked on the GPU in tests/gpu.
#include "tavik_global_illumination/diffuse_irradiance.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <variant>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_global_illumination {
namespace {

namespace api = tavik_render_backend_api;
using Features = tavik_shader_database::ShaderFeatureFlags;
using Format = api::TextureFormat;

// Fake pipelines named "<name>" for plain lookups and "<name>@<feature bits>" for lookups with features.
class FeaturePipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  // Names without "@" tell a test that the pass asked for its kernel without features, so an
  // expected name also checks which lookup was used.
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return named(name); }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t) const override {
    return named(name);
  }
  // The features are appended as a decimal number: bits 1 and 32 together give
  // "trace-diffuse-rays-lightbvh@33", bit 1 alone gives "@1".
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    return named(std::string(name) + "@" + std::to_string(static_cast<std::uint32_t>(features)));
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                                   std::uint32_t) const override {
    return named(name);
  }
  // Both feature queries answer None, so a feature suffix seen in a test stems from what the
  // caller passed and not from this source.
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

 private:
  // Each lookup makes a new object, so two lookups of one name differ as pointers. Tests compare
  // the names.
  static std::shared_ptr<api::Pipeline> named(std::string_view name) {
    return std::make_shared<rg::testing::TestPipeline>(std::string(name));
  }
};

// Hands out a reference to its own public capabilities, so a test can switch a tracing form on or
// off and the next frame sees it.
class CapableDevice final : public rg::testing::TestDevice {
 public:
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  api::DeviceCapabilities caps;
};

// The toggles this file writes, put back to their retail values around each test.
struct ToggleReset {
  // Resetting on both ends matters because the toggles are globals: a test starts from known
  // values whatever ran before it, and an assertion that leaves a test early still leaves nothing
  // behind for the next one.
  ToggleReset() { reset(); }
  ~ToggleReset() { reset(); }
  static void reset() {
    // Off here means that frames trace through the ray tracing pipeline by default. Tests that
    // expect group counts or inline kernels for the trace passes have to turn it on first.
    kTraceWithRayQuery.set(false);
    kTraceResolution.set(ResolutionScale::HalfRes);
    kTraceValidation.set(true);
    kPatchReservoirs.set(true);
    kSpatialFilter.set(true);
    kQuality.set(GlobalIlluminationQualitySettings::High);
    kIndirectLightMultiplier.set(1.0f);
    kMaxRestirVisibilityRayDistance.set(30.0f);
    editor::kGiDebug.set(false);
    editor::kFreezeSampleSeed.set(false);
    editor::kAccumulation.set(std::nullopt);
    editor::kRestirDebugType.set(editor::RestirDebugType::CandidateInfo);
    editor::kRestirDebugMode.set(editor::RestirDebugMode::OriginalOutput);
    editor::kDebugBrightness.set(1.0f);
    editor::kDebugSettingsChanged.set(false);
  }
};

// Matrices whose every element tells which matrix and which element it is.
Matrix numbered(float first) {
  // With first = 300 the elements run from 300 to 315. The bases used in the fixture lie 100
  // apart, so no value occurs in two matrices, and whole numbers this small are exact floats that
  // can be compared bit for bit.
  Matrix m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = first + float(i);
  return m;
}

// Copies the representation instead of converting the value: bits(1.0f) is 0x3F800000, not 1.
// Constant records are compared as raw words, so floats and integers can share one table.
std::uint32_t bits(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

bool is_empty(const rg::Binding& binding) { return std::holds_alternative<rg::binding::Empty>(binding); }

// The kernels' slots: 4 bytes of a constant record each, one for every other binding.
std::size_t slot_count(const std::vector<rg::Binding>& bindings) {
  // A 28-byte record is one binding but counts as seven slots. This is why slot totals and indices
  // into the binding list can differ, and why a layout is compared by slots when a record may take
  // the place of empty slots.
  std::size_t slots = 0;
  for (const rg::Binding& binding : bindings) {
    const auto* constants = std::get_if<rg::binding::Constants>(&binding);
    slots += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return slots;
}

// Records frames against fakes and leaves the last graph in place for inspection. Each record()
// builds its graph from the store the previous one left behind, so a second call sees histories
// without anything being executed. Extents, toggles and inputs are read during record() and must
// be set before it. Resetting both store and system makes the next call a first frame again.
class DiffuseRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests count log records, so messages left by earlier tests must go first.
    tavik_foundation::testing::capture_logs().clear();
    device.caps.supports_inline_ray_tracing = true;
    device.caps.supports_pipeline_ray_tracing = true;
    // The bases 100, 200, 300 and 400 and the values 7, 8 and 9 are looked up again in the
    // constant records, so changing them here means changing the expected words there.
    inputs.view = {numbered(100), numbered(200), numbered(300), numbered(400), {7.0f, 8.0f, 9.0f}};
    inputs.jitter = {0.25f, -0.5f};
    // Frame 6 yields seed 7 and a validation flag of 1, so the raw index and the seed can be told
    // apart in a record.
    inputs.frame_index = 6;
  }

  // Takes the extent from the fixture at the time of the call, so every input texture of a frame
  // has the size set before record().
  rg::RenderGraphTexture texture(const char* name, Format format) {
    return graph->create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format, api::TextureUsage::SAMPLED));
  }
  // A binder of a set of `slots` slots that reads one buffer in its first,
  // so that the slot shows where the set went.
  GiSceneInputs::Binder one_read(const char* name, std::size_t slots) {
    // The returned binder keeps a pointer into kept_, so the vector must not reallocate before the
    // passes are recorded. `slots` must be at least 1, since the count of empty slots is slots - 1
    // in unsigned arithmetic.
    kept_.push_back(graph->create_buffer(name, 4, {}));
    const rg::RenderGraphBuffer* buffer = &kept_.back();
    return [buffer, slots](rg::PassBuilder b) { return std::move(b).read(*buffer).bind_empty_n(slots - 1); };
  }

  // Records one frame into a graph made from the previous frame's store.
  DiffuseIrradianceResult record() {
    // The store moves into the graph, and keep_history() takes it back at the end of the frame.
    // Without a previous frame an empty store is made, which is what makes a frame the first one.
    graph.emplace(store ? std::move(*store) : rg::RenderGraphPersistentStore(device));
    // The system is made once and outlives the graphs, so whatever it remembers between frames,
    // such as a warning already given, carries over until a test resets it.
    if (!system) system.emplace(graph->store());
    // Runs once the new graph exists and before the inputs are used, because the resources a test
    // adds have to be created in the graph that reads them.
    if (in_graph) in_graph();
    kept_.clear();
    // The binders made below point at elements of kept_. The five buffers added per frame stay
    // within this capacity, so those pointers remain valid; a frame adding more than 16 would
    // break them.
    kept_.reserve(16);
    tlas.emplace(graph->create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    depth.emplace(texture("Depth Target", Format::D32Float));
    shading.emplace(texture("Shading Normal Buffer", Format::R16g16Sfloat));
    geometric.emplace(texture("Geometric Normal Buffer", Format::R16g16Sfloat));
    reprojection.emplace(texture("Reprojection helper texture", Format::R16g16b16a16Sfloat));
    noise.emplace(tavik_blue_noise::BlueNoiseGraphBuffers{graph->create_buffer("sobol", 4, {}),
                                                          graph->create_buffer("scrambling", 4, {}),
                                                          graph->create_buffer("ranking", 4, {})});
    // The light slots are all filled, with as many reads as the chosen structure has, while the
    // other binders fill only their first slot. The previous view texture is null in every frame,
    // so its slot stays empty even when the histories exist.
    scene =
        GiSceneInputs{.geometry_bindings = one_read("geometry", kGeometryBindingSlots),
                      .cluster_world = cluster_world,
                      .light_sampling = light_bvh ? one_reads(kLightBvhBindingSlots) : one_reads(kLightCdfBindingSlots),
                      .light_bvh = light_bvh,
                      .mesh_bindings = one_read("mesh", kMeshBufferBindingSlots),
                      .scene_bindings = one_read("scene", kSceneBindingSlots),
                      .tlas = &tlas->handle,
                      .sky = one_read("sky", kSkyBindingSlots),
                      .shading_normals = &*shading,
                      .geometric_normals = &*geometric,
                      .view_texture = &*depth,
                      .previous_view_texture = nullptr,
                      .reprojection_helper = &*reprojection};
    inputs.scene = &scene;
    inputs.blue_noise = &*noise;
    // The result has two layers: the outer one is empty on an error, the inner one when the frame
    // succeeded but recorded nothing.
    DiffuseIrradianceResult result = system->diffuse_irradiance(device, *graph, pipelines, inputs);
    keep_history();
    return result;
  }
  // What execution would store: a texture of each history's description under its handle.
  void keep_history() {
    // Only the store leaves the graph; its passes and resources stay readable for the test's
    // checks.
    store.emplace(std::move(graph->store()));
    for (const auto& [handle, index] : graph->persistent_outputs()) {
      // Expects every persistent output to be a transient texture; std::get throws for another
      // kind of resource, so a persistent buffer would need a case of its own here.
      const auto& entry = std::get<rg::TransientTexture>(*graph->resources().at(index));
      store->insert(handle, std::make_shared<rg::testing::TestTexture>("history", entry.desc));
    }
  }
  // Unlike one_read, this repeats the read for every slot, so a test can see where the whole set
  // begins and ends and not just its first slot.
  GiSceneInputs::Binder one_reads(std::size_t count) {
    kept_.push_back(graph->create_buffer("lights", 4, {}));
    const rg::RenderGraphBuffer* buffer = &kept_.back();
    return [buffer, count](rg::PassBuilder b) {
      for (std::size_t i = 0; i < count; ++i) b = std::move(b).read(*buffer);
      return b;
    };
  }

  // A missing name is reported as a failure and the first pass is returned in its place, so the
  // test goes on and can report further mismatches.
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph->passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph->passes().front();
  }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph->passes()) names.emplace_back(record.name.view());
    return names;
  }
  // Only transient buffers are searched. A missing one gives 0, which fails against the nonzero
  // sizes the tests expect.
  std::uint64_t buffer_size(std::string_view name) const {
    for (const auto& entry : graph->resources()) {
      const auto* buffer = entry ? std::get_if<rg::TransientBuffer>(&*entry) : nullptr;
      if (buffer != nullptr && buffer->name.view() == name) return buffer->size_in_bytes;
    }
    return 0;
  }
  // Matches by prefix, so a negative check rules out every resource whose name begins with the
  // given text.
  bool has_resource(std::string_view name) const {
    for (const auto& [label, index] : graph->resource_debug_name_to_index_map()) {
      if (label.starts_with(name)) return true;
    }
    return false;
  }
  // Returns the first record only. In the trace pass that is the pass's own one at binding 1, even
  // when a clipmap brings a second record at binding 2. A pass without constants gives an empty
  // vector, which the size checks catch.
  static std::vector<std::byte> constants(const rg::PassRecord& record) {
    for (const rg::Binding& binding : record.bindings) {
      if (const auto* c = std::get_if<rg::binding::Constants>(&binding)) return c->bytes;
    }
    return {};
  }
  static std::string kernel(const rg::PassRecord& record) {
    if (const auto* d = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) return std::string(d->pipeline->name());
    if (const auto* t = std::get_if<rg::pass_kind::Raytrace>(&record.kind)) return std::string(t->pipeline->name());
    return "";
  }
  // The unit depends on the pass kind: thread groups for a dispatch, rays for a ray tracing pass.
  // A 32 x 32 trace extent is therefore {4, 4, 1} in one form and {32, 32, 1} in the other.
  static std::array<std::uint32_t, 3> launch(const rg::PassRecord& record) {
    if (const auto* d = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) return {d->x, d->y, d->z};
    if (const auto* t = std::get_if<rg::pass_kind::Raytrace>(&record.kind)) return {t->width, t->height, t->depth};
    return {};
  }

  // Declared first, so the toggles are reset before the other members are built and again after
  // they are destroyed.
  ToggleReset toggles;
  CapableDevice device;
  FeaturePipelines pipelines;
  std::uint32_t width = 64, height = 64;
  bool cluster_world = false, light_bvh = false;
  // Empty until the first record() and after a reset; both make the next frame start without
  // histories.
  std::optional<rg::RenderGraphPersistentStore> store;
  std::optional<rg::RenderGraph> graph;
  std::optional<GlobalIlluminationSystem> system;
  std::optional<rg::RenderGraphBuffer> tlas;
  std::optional<rg::RenderGraphTexture> depth, shading, geometric, reprojection;
  std::optional<tavik_blue_noise::BlueNoiseGraphBuffers> noise;
  GiSceneInputs scene;
  DiffuseIrradianceInputs inputs;
  std::vector<rg::RenderGraphBuffer> kept_;
  std::function<void()> in_graph;  // makes the frame's own inputs in each new graph
};

// In the first case 960 x 540 traced pixels at 16, 28 and 4 bytes give the three sizes, and groups
// of 8 x 8 give 120 x 68, as 540 / 8 = 67.5 rounds up. The second case divides unevenly: 1366 / 4
// rounds down to 341 pixels, while the group counts 341 / 8 and 1366 / 8 round up to 43 and 171.
TEST_F(DiffuseRecordingTest, ExtentsGiveTheBufferSizesAndGroupCounts) {
  const struct {
    std::uint32_t width, height;
    ResolutionScale scale;
    std::array<std::uint64_t, 3> buffers;
    std::array<std::uint32_t, 2> trace_groups, full_groups;
    float ratio;
  } cases[] = {
      {1920, 1080, ResolutionScale::HalfRes, {8'294'400, 14'515'200, 2'073'600}, {120, 68}, {240, 135}, 2.0f},
      {1366,
       768,
       ResolutionScale::QuarterRes,
       {341 * 192 * 16, 341 * 192 * 28, 341 * 192 * 4},
       {43, 24},
       {171, 96},
       1366.0f / 341.0f},
  };
  // Inline tracing makes the trace pass a dispatch, so it can be checked for group counts along
  // with the compute passes. The pipeline form would launch one ray per pixel instead.
  kTraceWithRayQuery.set(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    width = c.width;
    height = c.height;
    kTraceResolution.set(c.scale);
    // The extent changes between the cases, so each starts as a first frame and no history of the
    // previous size is carried into it.
    store.reset();
    system.reset();
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(buffer_size("Diffuse Ray and results buffer"), c.buffers[0]);
    EXPECT_EQ(buffer_size("Diffuse Ray NEE buffer"), c.buffers[1]);
    EXPECT_EQ(buffer_size("Diffuse Ray NEE results buffer"), c.buffers[2]);
    for (const char* name : {"Prepare Diffuse Rays", "Trace Diffuse Rays", "Diffuse ReSTIR Temporal"}) {
      EXPECT_EQ(launch(pass(name)), (std::array<std::uint32_t, 3>{c.trace_groups[0], c.trace_groups[1], 1})) << name;
    }
    for (const char* name : {"Diffuse ReSTIR resolve", "Diffuse GI temporal", "Diffuse spatial filter"}) {
      EXPECT_EQ(launch(pass(name)), (std::array<std::uint32_t, 3>{c.full_groups[0], c.full_groups[1], 1})) << name;
    }
    // The ratio follows the width and height, hence offset 8. It is the true quotient of the
    // extents, 1366 / 341 or about 4.0059, and not the nominal 4 of the quarter resolution.
    const std::vector<std::byte> temporal = constants(pass("Diffuse GI temporal"));
    float ratio = 0;
    std::memcpy(&ratio, temporal.data() + 8, 4);
    EXPECT_FLOAT_EQ(ratio, c.ratio);
  }
  EXPECT_NEAR(1366.0f / 341.0f, 4.0059f, 1e-4f);
}

// Light BVH, cluster world and tracing form vary between the cases. The light structure changes
// only the name of the diffuse kernel, the tracing form changes all three names, and the cluster
// world shows only in the feature number, 33 instead of 1.
TEST_F(DiffuseRecordingTest, PassesFollowInOrderWithTheKernelsOfTheTracingForm) {
  const std::vector<std::string> all{
      "Prepare Diffuse Rays",          "Trace Diffuse Rays",         "Trace Diffuse NEE Rays",
      "Resolve Diffuse Rays",          "Diffuse ReSTIR Temporal",    "Diffuse ReSTIR spatial pass 0",
      "Diffuse ReSTIR spatial pass 1", "Validate ReSTIR reservoirs", "Patch ReSTIR reservoirs",
      "Diffuse ReSTIR resolve",        "Diffuse disocclusion fix",   "Diffuse GI temporal",
      "Diffuse spatial filter"};
  const struct {
    bool inline_tracing, light_bvh, cluster_world;
    const char* diffuse;
    const char* nee;
    const char* visibility;
  } cases[] = {
      {true, false, false, "trace-diffuse-rays@1", "trace-diffuse-nee-rays@1",
       "trace-spatial-validation-rays-inline@1"},
      {true, true, true, "trace-diffuse-rays-lightbvh@33", "trace-diffuse-nee-rays@33",
       "trace-spatial-validation-rays-inline@33"},
      {false, false, false, "trace-diffuse-rays-pipeline@1", "trace-diffuse-nee-rays-pipeline@1",
       "trace-spatial-validation-rays-pipeline@1"},
      {false, true, false, "trace-diffuse-rays-pipeline-lightbvh@1", "trace-diffuse-nee-rays-pipeline@1",
       "trace-spatial-validation-rays-pipeline@1"},
  };
  // The frame's features carry RayQuery and a stale MeshletRendering bit; only the cluster world keeps the latter.
  inputs.shader_features = Features::RayQuery | Features::MeshletRendering;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diffuse);
    kTraceWithRayQuery.set(c.inline_tracing);
    light_bvh = c.light_bvh;
    cluster_world = c.cluster_world;
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(pass_names(), all);
    EXPECT_EQ(kernel(pass("Trace Diffuse Rays")), c.diffuse);
    EXPECT_EQ(kernel(pass("Trace Diffuse NEE Rays")), c.nee);
    EXPECT_EQ(kernel(pass("Validate ReSTIR reservoirs")), c.visibility);
    // At 64 x 64 and half resolution 32 x 32 pixels are traced: four groups of eight per axis
    // inline, or 32 x 32 rays through the pipeline.
    const std::array<std::uint32_t, 3> rays =
        c.inline_tracing ? std::array<std::uint32_t, 3>{4, 4, 1} : std::array<std::uint32_t, 3>{32, 32, 1};
    for (const char* name : {"Trace Diffuse Rays", "Trace Diffuse NEE Rays", "Validate ReSTIR reservoirs"}) {
      EXPECT_EQ(launch(pass(name)), rays) << name;
    }
    // The shader binding tables belong to the pipeline form alone, so an inline frame must not
    // create them at all.
    for (const char* sbt : {"Diffuse rays SBT", "Diffuse rays NEE SBT", "Diffuse rays visibility SBT"}) {
      EXPECT_EQ(has_resource(sbt), !c.inline_tracing) << sbt;
    }
  }
  // These kernels are looked up without features, so their names carry no suffix. They are read
  // from the last case's frame, which `graph` still holds.
  const std::map<std::string, std::string> compute{{"Prepare Diffuse Rays", "prepare-diffuse-rays"},
                                                   {"Resolve Diffuse Rays", "resolve-diffuse-rays"},
                                                   {"Diffuse ReSTIR Temporal", "diffuse-restir-temporal"},
                                                   {"Diffuse ReSTIR spatial pass 1", "diffuse-restir-spatial"},
                                                   {"Patch ReSTIR reservoirs", "diffuse-restir-patch-reservoir"},
                                                   {"Diffuse ReSTIR resolve", "diffuse-restir-resolve"},
                                                   {"Diffuse disocclusion fix", "diffuse-disocclusion-fix"},
                                                   {"Diffuse GI temporal", "diffuse-temporal"},
                                                   {"Diffuse spatial filter", "diffuse-spatial-filter"}};
  for (const auto& [name, pipeline] : compute) EXPECT_EQ(kernel(pass(name)), pipeline) << name;

  // The resolve reads the patched reservoirs, or without the patch the validated ones.
  const auto resolved_reservoirs = [&] {
    // The numbers index the binding list, where a constant record counts once whatever its size.
    // Comparing handle indices shows that two passes touch the same resource, which names alone
    // would not prove.
    return std::get<rg::binding::Read>(pass("Diffuse ReSTIR resolve").bindings[4]).handle.index;
  };
  const auto written = [&](const char* name, std::size_t slot) {
    return std::get<rg::binding::ReadWrite>(pass(name).bindings[slot]).handle.index;
  };
  // After the TLAS, the constants, eight geometry slots and one scene slot.
  constexpr std::size_t kValidated = 15;
  EXPECT_EQ(resolved_reservoirs(), written("Patch ReSTIR reservoirs", 7));
  // Both optional passes go at once. The pass list must lose exactly those two, the resolve must
  // fall back to the validated reservoirs, and the buffer for the patched ones must not be
  // created.
  kPatchReservoirs.set(false);
  kSpatialFilter.set(false);
  const DiffuseIrradianceResult result = record();
  ASSERT_TRUE(result.has_value() && result->has_value());
  std::vector<std::string> without = all;
  std::erase(without, "Diffuse spatial filter");
  std::erase(without, "Patch ReSTIR reservoirs");
  EXPECT_EQ(pass_names(), without);
  EXPECT_FALSE(has_resource("Patched reservoirs"));
  EXPECT_EQ(resolved_reservoirs(), written("Validate ReSTIR reservoirs", kValidated));
  // The validation reads the second spatial pass's reservoirs.
  EXPECT_EQ(std::get<rg::binding::Read>(pass("Validate ReSTIR reservoirs").bindings[kValidated - 1]).handle.index,
            written("Diffuse ReSTIR spatial pass 1", 8));
  EXPECT_EQ((*result)->name.view(), "Current Output irradiance");
}

// Equality of sets checks both directions: a recorded name absent from the published lists fails,
// and so does a published name that no frame records. It takes all four combinations of tracing
// form and light structure, plus the debug view, to reach every name.
TEST_F(DiffuseRecordingTest, ThePublishedNamesAreExactlyThoseRecorded) {
  editor::kGiDebug.set(true);
  // The debug pass is recorded only if the device offers this support; without it that pass and
  // its kernel would be missing from the sets.
  device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat,
                               api::TextureFormatSupport::SAMPLING_LINEAR | api::TextureFormatSupport::STORAGE);
  std::set<std::string, std::less<>> passes, kernels;
  for (const bool inline_tracing : {false, true}) {
    for (const bool bvh : {false, true}) {
      kTraceWithRayQuery.set(inline_tracing);
      light_bvh = bvh;
      ASSERT_TRUE(record().has_value());
      for (const rg::PassRecord& record : graph->passes()) {
        passes.emplace(record.name.view());
        const std::string name = kernel(record);
        // Cuts off the feature suffix. For a name without "@", find returns npos and substr keeps
        // the whole name.
        kernels.insert(name.substr(0, name.find('@')));
      }
    }
  }
  EXPECT_EQ(passes, (std::set<std::string, std::less<>>(kDiffusePassNames.begin(), kDiffusePassNames.end())));
  EXPECT_EQ(kernels, (std::set<std::string, std::less<>>(kDiffusePipelineNames.begin(), kDiffusePipelineNames.end())));
}

// Each record's words at their offsets; matrices are checked by their first
// and last elements, which tell the matrix and its place apart.
TEST_F(DiffuseRecordingTest, EveryConstantRecordIsLaidOutWordByWord) {
  kTraceWithRayQuery.set(true);
  kQuality.set(GlobalIlluminationQualitySettings::Medium);
  kIndirectLightMultiplier.set(2.5f);
  kMaxRestirVisibilityRayDistance.set(12.5f);
  editor::kGiDebug.set(true);
  // The debug settings return as words of the debug record: 5 at offset 12, type 3 at 16, mode 7
  // at 20 and the brightness 0.5 at 28. Because they differ from the reset values, a field that
  // ignored its toggle would show.
  editor::kAccumulation.set(5u);
  editor::kRestirDebugType.set(editor::RestirDebugType::SpatialPass1Info);
  editor::kRestirDebugMode.set(editor::RestirDebugMode::Validity);
  editor::kDebugBrightness.set(0.5f);
  device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat,
                               api::TextureFormatSupport::SAMPLING_LINEAR | api::TextureFormatSupport::STORAGE);
  // Width and height differ, so a swapped pair would be noticed; half resolution gives 50 x 30.
  width = 100;
  height = 60;
  ASSERT_TRUE(record().has_value());
  // The seed is the frame index 6 plus one. The prepare and ray resolve records hold the raw 6 at
  // offset 8, while the records that sample hold 7 in the same place.
  const std::uint32_t w = 50, h = 30, seed = 7, validation = 1;
  const std::uint32_t ratio = bits(2.0f);
  // A matrix takes 64 bytes, so its last element lies 60 bytes after its first: one starting at 16
  // ends with the word at 76, and the next field starts at 80.
  const auto m = [](float first) { return std::pair{bits(first), bits(first + 15)}; };
  const auto [prev0, prev15] = m(200);
  const auto [ctw0, ctw15] = m(100);
  const auto [ctv0, ctv15] = m(300);
  const auto [wtv0, wtv15] = m(400);
  const struct {
    const char* pass;
    std::size_t size;
    std::vector<std::pair<std::size_t, std::uint32_t>> words;
  } cases[] = {
      {"Prepare Diffuse Rays",
       160,
       {{0, w},
        {4, h},
        {8, 6},
        {12, validation},
        {16, prev0},
        {76, prev15},
        {80, ctw0},
        {140, ctw15},
        {144, 100},
        {148, 60},
        {152, 2},
        {156, 0}}},
      {"Trace Diffuse Rays",
       40,
       {{0, w},
        {4, h},
        {8, seed},
        {12, validation},
        {16, bits(2.5f)},
        {20, 0x3F800000},
        {24, 1},
        {28, bits(7)},
        {32, bits(8)},
        {36, bits(9)}}},
      {"Resolve Diffuse Rays", 28, {{0, w}, {4, h}, {8, 6}, {12, validation}, {16, 100}, {20, 60}, {24, 2}}},
      {"Diffuse ReSTIR Temporal",
       288,
       {{0, w},
        {4, h},
        {8, seed},
        {12, ratio},
        {16, ctv0},
        {76, ctv15},
        {80, wtv0},
        {140, wtv15},
        {144, ctw0},
        {204, ctw15},
        {208, prev0},
        {268, prev15},
        {272, bits(0.25f)},
        {276, bits(-0.5f)},
        {280, 0},
        {284, 0}}},
      {"Diffuse ReSTIR spatial pass 0",
       144,
       {{0, w}, {4, h}, {8, seed}, {12, ratio}, {16, wtv0}, {76, wtv15}, {80, ctw0}, {140, ctw15}}},
      {"Diffuse ReSTIR spatial pass 1",
       144,
       {{0, w}, {4, h}, {8, seed}, {12, ratio}, {16, wtv0}, {76, wtv15}, {80, ctw0}, {140, ctw15}}},
      {"Validate ReSTIR reservoirs",
       96,
       {{0, w},
        {4, h},
        {8, 0},
        {12, ratio},
        {16, ctw0},
        {76, ctw15},
        {80, bits(7)},
        {84, bits(8)},
        {88, bits(9)},
        {92, bits(12.5f)}}},
      {"Patch ReSTIR reservoirs", 80, {{0, w}, {4, h}, {8, seed}, {12, ratio}, {16, ctw0}, {76, ctw15}}},
      {"Diffuse ReSTIR resolve", 144, {{0, 100}, {4, 60}, {8, seed}, {12, ratio}, {16, wtv0}, {80, ctw0}}},
      {"Diffuse disocclusion fix", 12, {{0, 100}, {4, 60}, {8, seed}}},
      {"Diffuse spatial filter", 12, {{0, 100}, {4, 60}, {8, seed}}},
      {"Diffuse GI temporal", 16, {{0, 100}, {4, 60}, {8, ratio}, {12, 0}}},
      {"Diffuse GI debug",
       96,
       {{0, 100}, {4, 60}, {8, 1}, {12, 5}, {16, 3}, {20, 7}, {24, ratio}, {28, bits(0.5f)}, {32, ctw0}, {92, ctw15}}},
  };
  for (const auto& c : cases) {
    const std::vector<std::byte> bytes = constants(pass(c.pass));
    // The size is asserted before any word is copied, so the offsets below stay inside the record,
    // and a field added at the end fails here.
    ASSERT_EQ(bytes.size(), c.size) << c.pass;
    for (const auto& [offset, expected] : c.words) {
      std::uint32_t word = 0;
      std::memcpy(&word, bytes.data() + offset, 4);
      EXPECT_EQ(word, expected) << c.pass << " at " << offset;
    }
  }
  // Both spatial passes get the same record; the pass number reaches the kernel only through the
  // push constant.
  EXPECT_EQ(constants(pass("Diffuse ReSTIR spatial pass 0")), constants(pass("Diffuse ReSTIR spatial pass 1")));
  EXPECT_EQ(pass("Diffuse ReSTIR spatial pass 0").push_constants.words()[0], 0u);
  EXPECT_EQ(pass("Diffuse ReSTIR spatial pass 1").push_constants.words()[0], 1u);
  const auto nee = pass("Trace Diffuse NEE Rays").push_constants.words();
  // The trace extent, then the scene's material model, with which the shadow
  // rays test cut-out hits.
  EXPECT_EQ(std::vector<std::uint32_t>(nee.begin(), nee.end()), (std::vector<std::uint32_t>{w, h, kGiNoMaterialModel}));
}

// The seed is the frame index plus one and wraps, so 4294967295 gives 0. Freezing pins it to 2 but
// leaves validation running with the frame: 3 still gives 1 and 7 gives 0. In these cases the flag
// is set exactly where the index is a multiple of three.
TEST_F(DiffuseRecordingTest, SeedsAndValidationFollowTheFrameIndex) {
  const struct {
    bool frozen;
    std::uint32_t frame, seed, validation;
  } cases[] = {{false, 0, 1, 1}, {false, 4, 5, 0}, {false, 4294967295u, 0, 1}, {true, 3, 2, 1}, {true, 7, 2, 0}};
  for (const auto& c : cases) {
    editor::kFreezeSampleSeed.set(c.frozen);
    inputs.frame_index = c.frame;
    ASSERT_TRUE(record().has_value());
    const std::vector<std::byte> bytes = constants(pass("Trace Diffuse Rays"));
    std::array<std::uint32_t, 4> words{};
    std::memcpy(words.data(), bytes.data(), 16);
    EXPECT_EQ(words[2], c.seed) << c.frame;
    EXPECT_EQ(words[3], c.validation) << c.frame;
    // The temporal pass must get the same flag as the trace, so the two agree on whether a frame
    // validates.
    EXPECT_EQ(pass("Diffuse ReSTIR Temporal").push_constants.words()[0], c.validation) << c.frame;
  }
}

TEST_F(DiffuseRecordingTest, AbsentCachesAndHistoriesKeepTheirSlotsEmpty) {
  // Trace: TLAS, constants, then 14 + 22 + 18 empty slots before the
  // geometry's 8, the mesh buffers' 3, the scene's 1 and the sky's 6.
  ASSERT_TRUE(record().has_value());
  // The groups start at 56 for geometry, 64 for mesh buffers, 67 for the scene, 68 for the sky, 74
  // for the CDF and 80 for the BVH. Any change in the size of one group shifts all indices behind
  // it.
  const auto& trace = pass("Trace Diffuse Rays").bindings;
  ASSERT_GT(trace.size(), 85u);
  for (std::size_t i = 2; i < 2 + 14 + 22 + 18; ++i) EXPECT_TRUE(is_empty(trace[i])) << i;
  // Only the first slot of each of these groups is checked, since their binders read one buffer
  // there and leave the rest empty.
  for (const std::size_t first : {56u, 64u, 67u, 68u}) EXPECT_FALSE(is_empty(trace[first])) << first;
  // The CDF's six slots are filled, the BVH's five follow empty.
  for (std::size_t i = 74; i < 80; ++i) EXPECT_FALSE(is_empty(trace[i])) << i;
  for (std::size_t i = 80; i < 85; ++i) EXPECT_TRUE(is_empty(trace[i])) << i;

  // First frame: previous depth, previous temporal output and previous
  // reservoirs are empty slots, and the history flag is 0. Second frame: the
  // histories are there and the flag is 1; only the previous depth stays empty.
  const struct {
    const char* pass;
    std::vector<std::size_t> history_slots;
    std::size_t depth_slot;
  } slots[] = {
      {"Prepare Diffuse Rays", {8}, 2},
      {"Resolve Diffuse Rays", {7, 8, 9}, 2},
      {"Diffuse ReSTIR Temporal", {6, 8, 9, 10, 17, 20}, 7},
      {"Diffuse ReSTIR resolve", {9}, 10},
  };
  // Frame 0 is the one already recorded at the top of the test. Only frame 1 records again, on the
  // histories that keep_history() stored.
  for (const std::uint32_t frame : {0u, 1u}) {
    if (frame == 1) {
      ASSERT_TRUE(record().has_value());
    }
    for (const auto& s : slots) {
      const auto& bindings = pass(s.pass).bindings;
      EXPECT_TRUE(is_empty(bindings.at(s.depth_slot))) << s.pass;
      for (const std::size_t slot : s.history_slots) {
        EXPECT_EQ(is_empty(bindings.at(slot)), frame == 0) << s.pass << " slot " << slot << " frame " << frame;
      }
    }
    // The history flag is word 1 here because word 0 carries the validation flag; the resolve has
    // it in word 0.
    EXPECT_EQ(pass("Diffuse ReSTIR Temporal").push_constants.words()[1], frame) << frame;
    EXPECT_EQ(pass("Diffuse ReSTIR resolve").push_constants.words()[0], frame) << frame;
    const std::vector<std::byte> temporal = constants(pass("Diffuse GI temporal"));
    EXPECT_EQ(std::to_integer<std::uint32_t>(temporal[12]), frame);
  }
}

// A clipmap and an NRC that are present take the places of their empty slots; nothing after them moves.
TEST_F(DiffuseRecordingTest, PresentCachesFillTheirSlotsInPlace) {
  // A frame without caches gives the slot total that the frame with caches has to match.
  ASSERT_TRUE(record().has_value());
  const std::size_t slots = slot_count(pass("Trace Diffuse Rays").bindings);
  // These live outside the lambda because the inputs keep a pointer to the clipmap and the binder
  // reads the buffer by reference. Each frame refills them from its own graph.
  std::optional<ClipmapCacheResources> clipmap;
  std::optional<rg::RenderGraphBuffer> nrc_buffer;
  in_graph = [&] {
    const auto buffer = [&](const char* name) { return graph->create_buffer(name, 4, {}); };
    clipmap.emplace(ClipmapCacheResources{buffer("a"),
                                          buffer("l"),
                                          buffer("o"),
                                          buffer("d"),
                                          buffer("s"),
                                          buffer("h"),
                                          buffer("c"),
                                          {.resolution = 32},
                                          std::nullopt,
                                          std::nullopt});
    nrc_buffer.emplace(buffer("nrc"));
    inputs.clipmap_cache = &*clipmap;
  };
  inputs.nrc = [&](rg::PassBuilder b) {
    for (std::size_t i = 0; i < kNrcBindingSlots; ++i) b = std::move(b).read(*nrc_buffer);
    return b;
  };
  ASSERT_TRUE(record().has_value());
  const auto& trace = pass("Trace Diffuse Rays").bindings;
  ASSERT_EQ(slot_count(trace), slots);
  ASSERT_GT(trace.size(), 50u);
  // The clipmap's 28-byte record covers seven slots and its seven buffers another seven, together
  // the 14 that were empty. As the record is a single binding, every later index drops by six: the
  // 22 slots still empty begin at 10, the NRC at 32 and the geometry at 50 instead of 56.
  EXPECT_EQ(std::get<rg::binding::Constants>(trace[2]).bytes.size(), 28u);
  for (std::size_t i = 3; i < 10; ++i) EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(trace[i])) << i;
  for (std::size_t i = 10; i < 32; ++i) EXPECT_TRUE(is_empty(trace[i])) << i;
  for (std::size_t i = 32; i < 50; ++i) EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(trace[i])) << i;
  EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(trace[50])) << "the geometry's binding";
}

TEST_F(DiffuseRecordingTest, TheNrcInjectionRunsOverEveryTracedRayBetweenTheTraceAndTheNeeRays) {
  std::vector<NrcRayInjection> injections;
  std::string injected_buffer;
  // Notes each request and records a small pass of its own, so the place where the injection was
  // called can be read from the pass list.
  inputs.nrc_injection = [&](const NrcRayInjection& request) {
    injections.push_back(request);
    injected_buffer = std::string(request.rays->name());
    rg::PassBuilder(*request.graph, "test injection")
        .write(*request.rays)
        .dispatch(request.pipelines->get_pipeline("prepare-diffuse-rays"), 1, 1, 1);
  };
  // Without the cache's bindings there is nothing to inject.
  ASSERT_TRUE(record().has_value());
  EXPECT_TRUE(injections.empty());

  // A binder that binds only empty slots is enough to count as present; the injection depends on
  // the binder being set, not on what it binds.
  inputs.nrc = [](rg::PassBuilder b) { return std::move(b).bind_empty_n(kNrcBindingSlots); };
  kTraceResolution.set(ResolutionScale::HalfRes);
  // 130 x 66 halves to 65 x 33, which is no multiple of the group size. The expected 2145 rays are
  // thus the traced pixels themselves and not whole groups, which would give 72 x 40 = 2880.
  width = 130;
  height = 66;
  store.reset();
  system.reset();
  ASSERT_TRUE(record().has_value());
  ASSERT_EQ(injections.size(), 1u);
  EXPECT_EQ(injections[0].ray_count, 65u * 33u);
  EXPECT_EQ(injections[0].width, 65u);
  EXPECT_EQ(injections[0].height, 33u);
  EXPECT_EQ(injected_buffer, "Diffuse Ray and results buffer");
  const std::vector<std::string> names = pass_names();
  const auto trace = std::find(names.begin(), names.end(), "Trace Diffuse Rays");
  ASSERT_NE(trace, names.end());
  // Each iterator is checked against the end before it is read, so a trace pass in last place
  // fails the assertion instead of reading past the list.
  ASSERT_NE(trace + 1, names.end());
  EXPECT_EQ(*(trace + 1), "test injection");
  ASSERT_NE(trace + 2, names.end());
  EXPECT_EQ(*(trace + 2), "Trace Diffuse NEE Rays");
}

TEST_F(DiffuseRecordingTest, AResolutionGivingNoTracePixelsIsAnErrorBeforeAnythingIsRecorded) {
  kTraceResolution.set(ResolutionScale::QuarterRes);
  // 3 / 4 rounds down to 0 while the height still gives 16, so one empty axis is enough for the
  // error.
  width = 3;
  const DiffuseIrradianceResult result = record();
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(graph->passes().empty());
  EXPECT_FALSE(has_resource("Candidate output"));
}

// The panel raises the change mark in the frame of a change; a frame whose
// panel is not drawn lowers it, so temporal accumulation is not restarted in every later frame.
TEST_F(DiffuseRecordingTest, AFrameWithoutThePanelLowersTheChangeMark) {
  // record() draws no panel, so the mark can only be lowered by the diffuse GI frame itself.
  editor::kDebugSettingsChanged.set(true);
  ASSERT_TRUE(record().has_value());
  EXPECT_FALSE(editor::kDebugSettingsChanged.get());
}

// A device that traces neither way records nothing and says so once, however many frames ask.
TEST_F(DiffuseRecordingTest, ADeviceThatTracesNeitherWayRecordsNothingAndWarnsOnce) {
  device.caps.supports_inline_ray_tracing = false;
  device.caps.supports_pipeline_ray_tracing = false;
  for (std::uint32_t frame = 0; frame < 3; ++frame) {
    const DiffuseIrradianceResult result = record();
    // Lack of support is no error: the outer result holds a value and only the inner one is empty.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(graph->passes().empty()) << frame;
  }
  EXPECT_FALSE(kTraceWithRayQuery.get()) << "the toggle is left alone";
  // The same system serves all three frames, so a single record shows that it does not repeat the
  // warning.
  EXPECT_EQ(tavik_foundation::testing::capture_logs().records().size(), 1u);
}

// The debug view needs linear sampling and storage of four 32-bit floats; a
// device without them keeps the filtered result and says so once.
TEST_F(DiffuseRecordingTest, TheDebugViewNeedsLinearSamplingAndStorageOfFourFloats) {
  editor::kGiDebug.set(true);
  // The second case lacks only linear filtering and the third only storage, so each requirement is
  // shown to matter by itself.
  const struct {
    api::TextureFormatSupport support;
    bool drawn;
  } cases[] = {
      {api::TextureFormatSupport::SAMPLING_LINEAR | api::TextureFormatSupport::STORAGE, true},
      {api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE, false},
      {api::TextureFormatSupport::SAMPLING_LINEAR, false},
  };
  for (const auto& c : cases) {
    tavik_foundation::testing::capture_logs().clear();
    device.format_support = {};
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, c.support);
    // Both cases without the view expect their own warning, so each needs a new system that has
    // not warned yet; the two frames that follow share it and must give one record between them.
    system.reset();
    store.reset();
    for (int frame = 0; frame < 2; ++frame) {
      const DiffuseIrradianceResult result = record();
      ASSERT_TRUE(result.has_value() && result->has_value());
      const std::vector<std::string> names = pass_names();
      EXPECT_EQ(names.back(), c.drawn ? "Diffuse GI debug" : "Diffuse spatial filter");
      // The output sits at binding 13 of the debug pass and at 6 of the spatial filter. The
      // returned texture must be the one the last pass writes, whichever that is.
      const auto& written = std::get<rg::binding::ReadWrite>(pass(names.back()).bindings[c.drawn ? 13 : 6]);
      EXPECT_EQ((*result)->handle.index(), written.handle.index);
    }
    EXPECT_EQ(tavik_foundation::testing::capture_logs().records().size(), c.drawn ? 0u : 1u);
  }
}

}  // namespace
}  // namespace tavik_global_illumination
