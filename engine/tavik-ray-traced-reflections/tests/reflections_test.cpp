// What ray-traced reflections declare in a recording graph: the system's
// buffers and persistent handles, the extents, sizes and launches of each
// trace resolution, the three resolve outcomes with their debug lists, the
// tracing form fitted to the device, the errors that record nothing, and the
// two offset tables.
#include "tavik_ray_traced_reflections/reflections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <variant>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_ray_traced_reflections/offset_tables.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_ray_traced_reflections {
namespace {

using Format = api::TextureFormat;
using Features = tavik_shader_database::ShaderFeatureFlags;
using tavik_foundation::testing::CapturedRecord;

// Fake pipelines named "<name>" for plain lookups and "<name>@<feature bits>" for keyed ones.
class KeyedPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  // A new pipeline object is made on each lookup, so tests compare pipelines by name and never by
  // pointer.
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return named(name); }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t) const override {
    // The raster permutation is dropped from the name, so a pass that looks its pipeline up this
    // way shows the plain name.
    return named(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    // The bits are written in decimal after the '@'. A request for "reflection-ray-tracing-inline"
    // with feature value 1 gives "reflection-ray-tracing-inline@1", which lets a test see which
    // features a pass asked for.
    return named(std::string(name) + "@" + std::to_string(static_cast<std::uint32_t>(features)));
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                                   std::uint32_t) const override {
    return named(name);
  }
  // No name reports features of its own here, so any number seen after an '@' came from the
  // caller's request.
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

 private:
  static std::shared_ptr<api::Pipeline> named(std::string_view name) {
    return std::make_shared<rg::testing::TestPipeline>(std::string(name));
  }
};

class ReflectionsDevice final : public rg::testing::TestDevice {
 public:
  // Starts with both kinds of support, enough for either resolve path. The format test narrows it
  // with `set_support`.
  ReflectionsDevice() { set_support(api::TextureFormatSupport::SAMPLING_LINEAR | api::TextureFormatSupport::STORAGE); }
  // Returns the fake's own mutable `caps`, so a test can change what the device supports between
  // two frames of the same system.
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  std::shared_ptr<api::Buffer> create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                       std::span<const std::byte> bytes) override {
    // The bytes are copied before the refusal is considered, so a refused upload is listed too. A
    // copy is needed because the span merely views the caller's memory.
    uploads.emplace_back(bytes.begin(), bytes.end());
    if (refuse_buffers) return nullptr;
    return TestDevice::create_buffer_with_data(name, desc, bytes);
  }
  void set_support(api::TextureFormatSupport support) {
    // The table is replaced rather than added to, so support granted by an earlier call cannot
    // linger when a test narrows it.
    format_support = {};
    format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, support);
  }
  api::DeviceCapabilities caps;
  // When true, buffer creation with data yields null, the sign of failure that the system has to
  // turn into an error.
  bool refuse_buffers = false;
  // One entry for each buffer created with data, in creation order. The system's own tables take
  // entries 0 to 2 while the fixture is being built.
  std::vector<std::vector<std::byte>> uploads;
};

// The toggles this file writes, put back to their retail values around each test.
struct ToggleReset {
  // The toggles are globals that outlive a test. Resetting on entry protects this test from
  // earlier writes, and resetting on destruction protects later ones even when an ASSERT leaves
  // the body early.
  ToggleReset() { reset(); }
  ~ToggleReset() { reset(); }
  static void reset() {
    kTraceWithRayQuery.set(false);
    kAccumulate.set(false);
    kDenoiseReflections.set(true);
    kSpecularOcclusion.set(true);
    kTraceResolution.set(ResolutionScale::HalfRes);
    kForceMirrorReflections.set(false);
    kDirectionGenerationLimit.set(std::numeric_limits<float>::max());
    kForceOpaqueRays.set(false);
    kMaxAnyHitInvocations.set(std::numeric_limits<std::uint32_t>::max());
    kCheckerboardSpecularOcclusion.set(false);
    kSpecularOcclusionValue.set(0.15f);
    kIrradianceCacheAllocations.set(false);
    kHitShadingFlag.set(false);
    kQualityTuning.set(0.4f);
    kQualityTuningCount.set(8);
  }
};

// Gives the launch size in the unit of the pass: rays for a ray tracing launch, thread groups for
// a dispatch. The same half-resolution trace reads as 960 × 544 through a pipeline and as 120 × 68
// inline. Other kinds of pass give three zeros.
std::array<std::uint32_t, 3> launch_of(const rg::PassRecord& record) {
  if (const auto* trace = std::get_if<rg::pass_kind::Raytrace>(&record.kind)) {
    return {trace->width, trace->height, trace->depth};
  }
  if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) {
    return {dispatch->x, dispatch->y, dispatch->z};
  }
  return {};
}
// Empty for a pass that is neither a ray tracing launch nor a dispatch, such as the clear pass,
// which is why callers skip that one before checking names.
std::string pipeline_of(const rg::PassRecord& record) {
  if (const auto* trace = std::get_if<rg::pass_kind::Raytrace>(&record.kind))
    return std::string(trace->pipeline->name());
  if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) {
    return std::string(dispatch->pipeline->name());
  }
  return "";
}

// 4 bytes per slot for constant blocks, one slot for every other binding.
std::size_t slot_count(const rg::PassRecord& record) {
  std::size_t slots = 0;
  for (const rg::Binding& binding : record.bindings) {
    const auto* constants = std::get_if<rg::binding::Constants>(&binding);
    // The division assumes blocks made of whole 32-bit words. A block of 1132 bytes counts as 283
    // slots, while a buffer or an empty binding counts as one.
    slots += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return slots;
}

// Records frames against fakes and inspects the graph afterwards. The persistent store, the system
// and `inputs` last for the whole test, while graph handles last for one frame. `record()`
// therefore rebuilds the required inputs each time, and pointers or references into `graph` must
// not be kept across two calls.
class ReflectionsRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members, the system included, are built before this runs, so records logged during its
    // creation are dropped along with those of earlier tests.
    tavik_foundation::testing::capture_logs().clear();
    // With both tracing forms supported, the ray query toggle alone picks one, and no override
    // warning is logged unless a test removes a form.
    device.caps.supports_inline_ray_tracing = true;
    device.caps.supports_pipeline_ray_tracing = true;
  }

  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height, Format format) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format, api::TextureUsage::SAMPLED));
  }

  // Records one frame over a fresh graph of the same store; every optional input absent.
  std::expected<std::optional<RaytracedReflectionsOutput>, std::string> record(std::uint32_t width = 1920,
                                                                               std::uint32_t height = 1080) {
    // The store is moved into the new graph first and the graphs are swapped after, so `graph`
    // names the fresh one from here on. The old graph sits in `next` and dies on return, taking
    // its pass records with it, so a test that compares two frames must copy what it needs from
    // the first.
    rg::RenderGraph next{std::move(graph.store())};
    std::swap(graph, next);
    const api::BufferCreateDesc storage{.usage = api::BufferUsage::Storage};
    // The optionals are filled anew each frame because the handles inside them belong to the graph
    // that made them.
    sky_.emplace(tavik_sky::SkyResources{.cubemap = std::nullopt,
                                         .transmittance_lut = std::nullopt,
                                         .sky_view_lut = std::nullopt,
                                         .aerial_perspective_lut = std::nullopt,
                                         .sky_disk_constants = graph.create_buffer("sky disk", 40, storage),
                                         .atmosphere_constants = std::nullopt});
    tlas_.emplace(graph.create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    noise_.emplace(tavik_blue_noise::BlueNoiseGraphBuffers{graph.create_buffer("sobol", 4, storage),
                                                           graph.create_buffer("scrambling", 4, storage),
                                                           graph.create_buffer("ranking", 4, storage)});
    textures_.clear();
    // The order matters: the assignments below pick these textures by index, from 0 for the
    // reprojection helper to 6 for the geometric normals.
    for (const char* name : {"Reprojection helper texture", "Visibility buffer indices", "Vbuffer tex coords",
                             "View space velocity buffer and mip level", "Depth Target", "Shading Normal Buffer",
                             "Geometric Normal Buffer"}) {
      textures_.push_back(texture(name, width, height, Format::R16g16Sfloat));
    }
    // The addresses are taken after the last `push_back`, since a growing vector may move its
    // elements. They point into fixture members, so they stay valid through the render call and
    // until the next `record()` refills those members.
    inputs.sky = &*sky_;
    inputs.acceleration_structure = &tlas_->handle;
    inputs.blue_noise = &*noise_;
    inputs.reprojection_texture = &textures_[0];
    inputs.input_texture_a = &textures_[1];
    inputs.tex_coords = &textures_[2];
    inputs.velocity = &textures_[3];
    inputs.reference_texture = &textures_[4];
    inputs.shading_normals = &textures_[5];
    inputs.geometric_normals = &textures_[6];
    // Runs after the required inputs are set and before the system records, so the step can create
    // resources on the fresh graph and attach them to `inputs` for this same frame.
    if (prepare_) prepare_(graph);
    // Two layers come back: the outer one holds an error text, and the inner one is empty when the
    // frame succeeds without any reflections.
    return system->render(device, graph, pipelines, inputs, params);
  }
  // `record` with `prepare` run over the fresh graph before the frame is recorded.
  std::expected<std::optional<RaytracedReflectionsOutput>, std::string> record_with(
      std::function<void(rg::RenderGraph&)> prepare) {
    prepare_ = std::move(prepare);
    auto result = record();
    // The stored step may capture the caller's locals by reference, so it is dropped at once. A
    // later plain `record()` would otherwise call it after those locals are gone.
    prepare_ = {};
    return result;
  }
  std::function<void(rg::RenderGraph&)> prepare_;

  // Returns the first pass of that name or null. The pointer leads into the current graph's list
  // and is invalid after the next `record()`.
  const rg::PassRecord* find_pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return &record;
    }
    return nullptr;
  }
  const rg::PassRecord& pass(std::string_view name) const {
    const rg::PassRecord* found = find_pass(name);
    // The failure is not fatal. The first pass is returned in place of the missing one, so the
    // test goes on and reports its other mismatches. This needs at least one recorded pass.
    if (found == nullptr) ADD_FAILURE() << "no pass " << name;
    return found != nullptr ? *found : graph.passes().front();
  }
  // The names are copied in recording order, so a comparison of the whole list catches a missing,
  // extra or moved pass.
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  // Looks at transient textures alone, so a persistent or imported texture of the same name is not
  // found. Tests use an empty result as proof that a texture was never created.
  std::optional<api::TextureCreateDesc> texture_desc(std::string_view name) const {
    for (const auto& entry : graph.resources()) {
      // Entries of the resource list can be empty, so each is checked before its alternative is
      // read.
      const auto* texture = entry ? std::get_if<rg::TransientTexture>(&*entry) : nullptr;
      if (texture != nullptr && texture->name.view() == name) return texture->desc;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> buffer_size(std::string_view name) const {
    for (const auto& entry : graph.resources()) {
      const auto* buffer = entry ? std::get_if<rg::TransientBuffer>(&*entry) : nullptr;
      if (buffer != nullptr && buffer->name.view() == name) return buffer->size_in_bytes;
    }
    return std::nullopt;
  }
  // Collects the shader binding tables in creation order. The pointers lead into the graph's
  // resource list and last until the next `record()`.
  std::vector<const rg::ShaderBindingTableDesc*> sbts() const {
    std::vector<const rg::ShaderBindingTableDesc*> found;
    for (const auto& entry : graph.resources()) {
      if (entry && std::holds_alternative<rg::ShaderBindingTableDesc>(*entry)) {
        found.push_back(&std::get<rg::ShaderBindingTableDesc>(*entry));
      }
    }
    return found;
  }

  // Declared ahead of the device, graph and system, so the toggles have their retail values before
  // the system is created and are restored after it is destroyed.
  ToggleReset toggles;
  ReflectionsDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  // Must follow `device` and `graph`, which its initializer uses. The result is dereferenced
  // unchecked, so creation has to succeed for any test of this fixture to run. Its persistent
  // handles come from the store that `record()` passes from graph to graph.
  std::optional<RaytracedReflectionsSystem> system{*RaytracedReflectionsSystem::create(device, graph.store())};
  KeyedPipelines pipelines;
  // `record()` overwrites just the required pointers. An optional input set by a test stays in
  // place for the following frames until the test removes it.
  RaytracedReflectionsInputs inputs;
  RaytracedReflectionsFrameParams params;
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<rg::RenderGraphBuffer> tlas_;
  std::optional<tavik_blue_noise::BlueNoiseGraphBuffers> noise_;
  std::vector<rg::RenderGraphTexture> textures_;
};

TEST_F(ReflectionsRecordingTest, TheSystemUploadsItsTablesAndTakesElevenConsecutiveHandles) {
  // The fixture has already created the system, so its three uploads are here before the test does
  // anything.
  ASSERT_EQ(device.uploads.size(), 3u);
  // Four sets of 16 offsets, each a pair of 4-byte floats: 4 × 16 × 8 = 512 bytes.
  EXPECT_EQ(device.uploads[0].size(), 512u);
  // Eight levels of four sets of 16 offsets, each a pair of 4-byte integers: 8 × 4 × 16 × 8 = 4096
  // bytes.
  EXPECT_EQ(device.uploads[1].size(), 4096u);
  EXPECT_EQ(std::memcmp(device.uploads[1].data(), spatial_resolve_offsets().data(), 4096), 0);
  // The layered model's conductors, three floats each, in the material API's order.
  const std::vector<tavik_material_api::ConductorF0> conductors = tavik_material_api::conductor_f0_values();
  ASSERT_EQ(device.uploads[2].size(), conductors.size() * 12);
  EXPECT_EQ(std::memcmp(device.uploads[2].data(), conductors.data(), device.uploads[2].size()), 0);
  EXPECT_EQ(device.created_buffers, (std::vector<std::string>{"sample offset buffer", "Spatial Resolve Offsets Buffer",
                                                              "Reflections Conductor F0"}));
  const ReflectionHandles& h = system->handles();
  // Keys are checked relative to the output's, because the absolute value depends on what the
  // store has already handed out.
  const std::uint64_t c = h.output.key;
  const std::array<rg::RenderGraphPersistentHandle, 11> fields = {
      h.output,          h.reservoirs,         h.temporal_samples,  h.subpixel_samples,
      h.temporal_filter, h.hit_t_cos_theta,    h.hit_direction_pdf, h.hit_normal,
      h.mesh_part_index, h.average_ray_length, h.spatial_filter};
  // The order of the struct's fields is not the order of the keys: `spatial_filter` comes last but
  // has key c + 3, and `subpixel_samples` comes fourth but has c + 10. The values 0 to 10 each
  // occur once, so no two fields share a history.
  const std::array<std::uint64_t, 11> offsets = {0, 1, 2, 10, 4, 5, 6, 8, 9, 7, 3};
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].key, c + offsets[i]) << "field " << i;
  // The next free key is c + 11, which shows that creation took eleven handles and no more.
  EXPECT_EQ(graph.store().allocate_persistent_handles(1).front().key, c + 11);
}

TEST_F(ReflectionsRecordingTest, ADeviceThatMakesNoBufferIsACreationError) {
  // The fixture's system exists already, so the refusal hits the second one created here. The
  // error names the first table, so creation stops at the first buffer it cannot get.
  device.refuse_buffers = true;
  const auto created = RaytracedReflectionsSystem::create(device, graph.store());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "the device made no \"sample offset buffer\"");
}

// The extents and launches of each trace resolution at 1920 × 1080 and at an odd width.
TEST_F(ReflectionsRecordingTest, EachTraceResolutionSizesItsTexturesBinsAndLaunches) {
  // Bins are 16 × 16 trace pixels and most groups 8 × 8, both rounded up. For 1920 × 1080 at half
  // resolution the trace is 960 × 540: 540 / 16 = 33.75 gives 34 bins, so the binned area is 960 ×
  // 544. Four bytes a pixel make 2,088,960 bytes of results, and four bytes a bin make 60 × 34 × 4
  // = 8,160 of sizes. The 1281 and 34 pixel widths give trace extents that do not divide evenly.
  const struct {
    ResolutionScale scale;
    Resolution full, trace, sample;
    std::uint32_t upscale, bins_x, bins_y;
    std::uint64_t bin_results, bin_sizes;
    Groups directions, inline_trace, ray_grid, full_groups;
  } cases[] = {
      {ResolutionScale::HalfRes,
       {1920, 1080},
       {960, 540},
       {960, 540},
       2,
       60,
       34,
       2'088'960,
       8'160,
       {120, 68, 1},
       {120, 68, 1},
       {960, 544, 1},
       {240, 135, 1}},
      {ResolutionScale::QuarterRes,
       {1920, 1080},
       {480, 270},
       {960, 540},
       4,
       30,
       17,
       522'240,
       2'040,
       {60, 34, 1},
       {60, 34, 1},
       {480, 272, 1},
       {240, 135, 1}},
      {ResolutionScale::FullRes,
       {1281, 720},
       {1281, 720},
       {1281, 720},
       1,
       81,
       45,
       1296 * 720 * 4,
       81 * 45 * 4,
       {161, 90, 1},
       {162, 90, 1},
       {1296, 720, 1},
       {161, 90, 1}},
      {ResolutionScale::HalfRes,
       {34, 20},
       {17, 10},
       {17, 10},
       2,
       2,
       1,
       32 * 16 * 4,
       8,
       {3, 2, 1},
       {4, 2, 1},
       {32, 16, 1},
       {5, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.full[0]) + " at scale " + std::to_string(int(c.scale)));
    // The plan is first checked as a plain function of extent and scale. The recorded frame after
    // it reads the scale from the toggle, so the toggle must be set to the same value.
    const auto plan = plan_reflections(c.full, c.scale);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->trace, c.trace);
    EXPECT_EQ(plan->sample, c.sample);
    EXPECT_EQ(plan->upscale_factor, c.upscale);
    kTraceResolution.set(c.scale);
    kTraceWithRayQuery.set(false);
    ASSERT_TRUE(record(c.full[0], c.full[1]).has_value());
    EXPECT_EQ(texture_desc("Reflection Directions")->width, c.trace[0]);
    EXPECT_EQ(texture_desc("Reflection Directions")->height, c.trace[1]);
    // The result buffer covers whole bins rather than the trace extent. A trace of 17 × 10 still
    // gets 32 × 16 entries of four bytes.
    EXPECT_EQ(buffer_size("Refl Bin Results"), c.bin_results);
    EXPECT_EQ(buffer_size("Refl Bin Sizes"), c.bin_sizes);
    EXPECT_EQ(launch_of(pass(kDirectionsPass)), c.directions);
    // One group for each bin, so the launch equals the bin grid.
    EXPECT_EQ(launch_of(pass(kBinningPass)), (Groups{c.bins_x, c.bins_y, 1}));
    // The pipeline trace launches over the padded bin grid, 960 × 544 rays for a trace of 960 ×
    // 540, so the rays cover the partly filled last row of bins.
    EXPECT_EQ(launch_of(pass(kTracePass)), c.ray_grid);
    // Occlusion rays do not go through the bins, so their launch is the exact trace extent with no
    // padding.
    EXPECT_EQ(launch_of(pass(kOcclusionPass)), (Groups{c.trace[0], c.trace[1], 1}));
    // The resolve works at the full extent whatever the trace scale. Its 240 × 135 groups of 8 × 8
    // make 1920 × 1080.
    EXPECT_EQ(launch_of(pass(kResolveRestirPass)), c.full_groups);
    const bool quarter = c.scale == ResolutionScale::QuarterRes;
    // Quarter resolution is the one scale whose sample extent differs from its trace extent, 960 ×
    // 540 against 480 × 270, so it alone needs the upscale pass and the texture of selected
    // samples.
    ASSERT_EQ(find_pass(kUpscaleRestirPass) != nullptr, quarter);
    if (quarter) {
      // The launch follows the sample extent: 960 / 8 = 120, and 540 / 8 = 67.5 rounds up to 68.
      EXPECT_EQ(launch_of(pass(kUpscaleRestirPass)), (Groups{120, 68, 1}));
    }
    EXPECT_EQ(texture_desc("Restir Reflections: Selected Samples half res").has_value(), quarter);
    // The same frame again with ray queries. The trace becomes a dispatch whose groups cover the
    // padded grid: at width 1281 that is 1296 / 8 = 162 groups, one more than the 161 of the
    // directions pass, which rounds the unpadded extent.
    kTraceWithRayQuery.set(true);
    ASSERT_TRUE(record(c.full[0], c.full[1]).has_value());
    EXPECT_EQ(launch_of(pass(kTracePass)), c.inline_trace);
  }
}

TEST_F(ReflectionsRecordingTest, AZeroTraceExtentIsTheRatioErrorAndRecordsNothing) {
  kTraceResolution.set(ResolutionScale::QuarterRes);
  // A quarter of 2 pixels is 0 in whole numbers, so the trace extent is empty and no ratio to it
  // can be formed.
  const auto result = record(2, 2);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Divide by zero when getting ratio between resolutions, right resolution: width:0 height:0");
  EXPECT_TRUE(graph.passes().empty());
  // The plan fails before any texture is made, so a failed frame leaves neither passes nor the
  // radiance texture in the graph.
  EXPECT_FALSE(texture_desc("Reflection Incoming Radiance").has_value());
}

TEST_F(ReflectionsRecordingTest, EachResolveOutcomeRecordsItsPassesAndListsItsDebugTextures) {
  // The passes common to all outcomes. Each case appends its own, and the joined list has to match
  // the recorded one exactly.
  const std::vector<std::string> tracing = {"Clear Texture", "Generate Reflection Directions",
                                            "Refl Directions Binning", "Raytrace Reflections"};
  // In the first case both resolve toggles are on, which shows that accumulation wins over ReSTIR.
  // The two ReSTIR cases differ in occlusion alone: it adds one pass and one debug texture, 13
  // against 12. With neither resolve the raw incoming radiance is the result.
  const struct {
    const char* outcome;
    bool accumulate, restir, occlusion;
    const char* result;
    std::vector<std::string> after_tracing;
    std::size_t debug_count;
    const char* last_debug;
  } cases[] = {
      {"accumulation",
       true,
       true,
       true,
       "Reflection Output",
       {"Raytrace Specular Occlusion", "Reflections Hit Shading", "Reflection Resolve And Accumulate"},
       4,
       "Reflection Sampling Pdf"},
      {"restir",
       false,
       true,
       true,
       "Restir Reflections: Spatial Filter",
       {"Raytrace Specular Occlusion", "Reflections Hit Shading", "Reflections Temporal ReSTIR",
        "Reflections Resolve ReSTIR", "Reflection Temporal Filter", "Reflections Spatial Filter"},
       13,
       "Reflection hit shadow mask"},
      {"restir without occlusion",
       false,
       true,
       false,
       "Restir Reflections: Spatial Filter",
       {"Reflections Hit Shading", "Reflections Temporal ReSTIR", "Reflections Resolve ReSTIR",
        "Reflection Temporal Filter", "Reflections Spatial Filter"},
       12,
       "Refl hit gbuffer tex coords"},
      {"neither",
       false,
       false,
       true,
       "Reflection Incoming Radiance",
       {"Raytrace Specular Occlusion", "Reflections Hit Shading"},
       2,
       "Refl hit distance and eye-centric ray origin WS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    kAccumulate.set(c.accumulate);
    kDenoiseReflections.set(c.restir);
    kSpecularOcclusion.set(c.occlusion);
    auto result = record();
    // Both layers are checked: there must be no error, and reflections must really have been
    // produced.
    ASSERT_TRUE(result.has_value() && result->has_value());
    std::vector<std::string> expected = tracing;
    expected.insert(expected.end(), c.after_tracing.begin(), c.after_tracing.end());
    EXPECT_EQ(pass_names(), expected);
    EXPECT_EQ((*result)->reflections.name.view(), c.result);
    ASSERT_EQ((*result)->debug_textures.size(), c.debug_count);
    EXPECT_EQ((*result)->debug_textures.back().name.view(), c.last_debug);
    // The pdf texture is created for accumulation alone. The other outcomes leave its slot empty.
    EXPECT_EQ(texture_desc("Reflection Sampling Pdf").has_value(), c.accumulate);
    // The direction pass keeps the pdf's slot whether it writes one or not.
    EXPECT_EQ(slot_count(pass(kDirectionsPass)), 1 + 8 + 3 + 10 + 132 + 9 + 6 + 4);
  }
}

// Without history every previous texture takes an empty slot, so the
// temporal pass binds as many slots as it will with history, and both
// resets say "start again" whatever the caller asked.
std::uint32_t bits(float value) {
  // Copying the bytes gives the float's exact bit pattern, so float fields can be compared as
  // words beside the integer ones. For example 2.5f becomes 0x40200000.
  std::uint32_t word = 0;
  std::memcpy(&word, &value, 4);
  return word;
}

// Every toggle and frame value lands in its word of its record. Each toggle
// is set off its retail value so a swapped or dropped field shows.
TEST_F(ReflectionsRecordingTest, EachRecordCarriesItsTogglesAndFrameValuesAtTheirOffsets) {
  kForceMirrorReflections.set(true);
  kDirectionGenerationLimit.set(5.0f);
  kForceOpaqueRays.set(true);
  kMaxAnyHitInvocations.set(255);
  kCheckerboardSpecularOcclusion.set(true);
  kSpecularOcclusionValue.set(0.3f);
  kIrradianceCacheAllocations.set(true);
  kHitShadingFlag.set(true);
  kQualityTuning.set(0.7f);
  kQualityTuningCount.set(3);
  params.frame_value = 11;
  params.seed = 99;
  params.frame_vector = {5, 6};
  // Just the first four bytes of each record are marked, which is enough to find where it starts
  // in a block. One repeated byte reads the same in either byte order. The marks at 0, 528 and
  // 1056 in the temporal pass show the current camera, the previous camera and the camera record
  // in that order.
  std::memset(params.current_camera.data(), 0x11, 4);
  std::memset(params.previous_camera.data(), 0x22, 4);
  std::memset(inputs.camera_record.data(), 0x33, 4);
  inputs.camera_matrix[0] = 2.5f;
  inputs.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  ASSERT_TRUE(record().has_value());
  // Offsets are in bytes and sizes are those of the whole block. Words that are not listed go
  // unchecked here, such as the resolve's word at 600, which the material model test covers. In
  // the temporal filter the matrix starts at 1092 and its 64 bytes end at 1156, where the extents
  // begin.
  const struct {
    std::string_view pass;
    std::size_t size;
    std::vector<std::pair<std::size_t, std::uint32_t>> words;  // byte offset, value
  } cases[] = {
      {kDirectionsPass,
       40,
       {{0, 960}, {4, 540}, {8, 1}, {12, 2}, {16, 1920}, {20, 1080}, {24, 11}, {28, 99}, {32, bits(5.0f)}, {36, 1}}},
      {kBinningPass, 16, {{0, 960}, {4, 540}, {8, 60}, {12, 0}}},
      {kTracePass, 32, {{0, 960}, {4, 540}, {8, 60}, {12, 1}, {16, 255}, {20, 2}, {24, 1}, {28, 0}}},
      {kOcclusionPass, 24, {{0, 960}, {4, 540}, {8, 1}, {12, 11}, {16, 255}, {20, bits(0.3f)}}},
      {kHitShadingPass, 28, {{0, 960}, {4, 540}, {8, 1}, {12, 1}, {16, 1}, {20, 11}, {24, 1}}},
      {kTemporalRestirPass,
       1132,
       {{0, 0x11111111},
        {528, 0x22222222},
        {1056, 0x33333333},
        {1092, 11},
        {1096, 1920},
        {1100, 1080},
        {1104, 960},
        {1108, 540},
        {1112, 99},
        {1116, 5},
        {1120, 6},
        {1124, 0},
        {1128, 0}}},
      {kResolveRestirPass,
       604,
       {{0, 0x11111111}, {528, 0x33333333}, {564, 1920}, {572, 960}, {580, 960}, {588, 3}, {592, 99}, {596, 11}}},
      {kTemporalFilterPass,
       1172,
       {{0, 0x11111111}, {528, 0x22222222}, {1056, 0x33333333}, {1092, bits(2.5f)}, {1156, 1920}, {1164, 960}}},
      {kSpatialFilterPass, 544, {{0, 0x11111111}, {528, 1920}, {532, 1080}, {536, 11}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    const rg::PassRecord& record = pass(c.pass);
    const std::vector<std::byte>* bytes = nullptr;
    for (const rg::Binding& binding : record.bindings) {
      const auto* constants = std::get_if<rg::binding::Constants>(&binding);
      // A pass can bind several constant blocks, so the wanted one is recognised by its size. The
      // first match is taken, so a new block of equal size bound ahead of it would be read in its
      // place.
      if (constants != nullptr && constants->bytes.size() == c.size) {
        bytes = &constants->bytes;
        break;
      }
    }
    ASSERT_NE(bytes, nullptr);
    for (const auto& [offset, value] : c.words) {
      std::uint32_t word = 0;
      // The block is an array of bytes, so the word is copied out rather than read through a cast
      // pointer.
      std::memcpy(&word, bytes->data() + offset, 4);
      EXPECT_EQ(word, value) << "at " << offset;
    }
  }
  // The tuning value reaches the resolve as its single push constant, while the tuning count is
  // the 3 at offset 588 of its constant block.
  const auto push = pass(kResolveRestirPass).push_constants.words();
  EXPECT_EQ(std::vector<std::uint32_t>(push.begin(), push.end()), (std::vector<std::uint32_t>{bits(0.7f)}));
}

// The scene's material model reaches the four kernels that read its records,
// as the engine's model value or none, and hit shading reads the conductor
// table and then the material database's FG texture after every other
// binding, as does the resolve; without the texture its slot stays empty.
TEST_F(ReflectionsRecordingTest, TheScenesMaterialModelReachesDirectionsTraceAndHitShading) {
  using tavik_material_api::MaterialModel;
  // Without a model the word has all bits set, so "none" cannot be confused with the model whose
  // value is 0.
  const std::pair<std::optional<MaterialModel>, std::uint32_t> cases[] = {
      {std::nullopt, 0xFFFFFFFFu}, {MaterialModel::WeidlichWilkie, 0u}, {MaterialModel::DiffuseSpecular, 1u}};
  for (const auto& [model, word] : cases) {
    SCOPED_TRACE(word);
    inputs.material_model = model;
    ASSERT_TRUE(record().has_value());
    // The pass, its constant block's size and the model word's byte offset in it.
    for (const auto& [name, size, offset] : {std::tuple{kDirectionsPass, sizeof(DirectionConstants), 36},
                                             std::tuple{kTracePass, sizeof(TraceConstants), 24},
                                             std::tuple{kHitShadingPass, sizeof(HitShadingConstants), 24},
                                             std::tuple{kResolveRestirPass, sizeof(ResolveRestirConstants), 600}}) {
      const auto& bindings = pass(name).bindings;
      // As in the test above, the block is found by its size within the pass.
      const auto block = std::ranges::find_if(bindings, [size](const rg::Binding& binding) {
        const auto* constants = std::get_if<rg::binding::Constants>(&binding);
        return constants != nullptr && constants->bytes.size() == size;
      });
      ASSERT_NE(block, bindings.end()) << name;
      std::uint32_t got = 0;
      std::memcpy(&got, std::get<rg::binding::Constants>(*block).bytes.data() + offset, 4);
      EXPECT_EQ(got, word) << name;
    }
    // Two of the four kernels also bind the conductor table and the FG slot. Both are found by
    // counting from the end, so bindings added at the front do not disturb the check.
    for (const std::string_view name : {kHitShadingPass, kResolveRestirPass}) {
      const auto& bindings = pass(name).bindings;
      // The hit shading binds the virtual-texturing set last, all empty here.
      const std::size_t after = name == kHitShadingPass ? kVirtualTextureWords : 0;
      for (std::size_t i = 0; i < after; ++i) {
        EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(bindings[bindings.size() - 1 - i])) << i;
      }
      // With nothing after them, the table is second to last and the FG slot last. In hit shading
      // both move forward by `kVirtualTextureWords`.
      const auto* table = std::get_if<rg::binding::Read>(&bindings[bindings.size() - 2 - after]);
      ASSERT_NE(table, nullptr) << name;
      // The index is checked first because the next line uses it to read the resource list and
      // dereferences the entry.
      ASSERT_LT(table->handle.index, graph.resources().size());
      EXPECT_EQ(rg::display_name(*graph.resources()[table->handle.index]), "Reflections Conductor F0 (imported)");
      EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(bindings[bindings.size() - 1 - after])) << name;
    }
  }
  // Given, the FG texture fills the last slot of both passes.
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "given" : "absent");
    std::optional<rg::RenderGraphTexture> fg;
    const auto record_with_fg = [&] {
      // A texture handle from the previous frame means nothing in the fresh graph, so the old one
      // is dropped before recording.
      fg.reset();
      return record_with([&](rg::RenderGraph& g) {
        if (!given) return;
        fg =
            g.create_texture("Preintegrate FG texture",
                             rg::TextureDesc::create(rg::TextureDimension::d2(64, 64), api::TextureFormat::R16g16Sfloat,
                                                     api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
        // The pointer refers to the local optional, which outlives the recording but not this loop
        // iteration.
        inputs.preintegrated_fg = &*fg;
      });
    };
    ASSERT_TRUE(record_with_fg().has_value());
    for (const std::string_view name : {kHitShadingPass, kResolveRestirPass}) {
      const auto& bindings = pass(name).bindings;
      // The same slot is read in both rounds, so the texture replaces the empty binding instead of
      // adding one.
      const rg::Binding& last = bindings[bindings.size() - 1 - (name == kHitShadingPass ? kVirtualTextureWords : 0)];
      if (!given) {
        EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(last)) << name;
        continue;
      }
      const auto* read = std::get_if<rg::binding::Read>(&last);
      ASSERT_NE(read, nullptr) << name;
      EXPECT_EQ(read->handle.index, fg->handle.index()) << name;
    }
    // `inputs` outlives `fg`, so the pointer is cleared before the texture goes out of scope. It
    // also makes the next round start without one.
    inputs.preintegrated_fg = nullptr;
  }
}

TEST_F(ReflectionsRecordingTest, TheFirstFrameBindsEmptyHistorySlotsAndResets) {
  // The caller asks for no reset, so a 1 in the reset word can come only from the system having no
  // history to read.
  params.reset_history = false;
  for (const bool accumulate : {false, true}) {
    SCOPED_TRACE(accumulate ? "accumulation" : "restir");
    kAccumulate.set(accumulate);
    ASSERT_TRUE(record().has_value());
    // The reset word is read from the last pass of each path, where the constants are the first
    // binding: byte 12 of 24 for accumulation, byte 540 of 544 for the spatial filter.
    const rg::PassRecord& last = pass(accumulate ? kAccumulationPass : kSpatialFilterPass);
    const auto& bytes = std::get<rg::binding::Constants>(last.bindings.front()).bytes;
    ASSERT_EQ(bytes.size(), accumulate ? 24u : 544u);
    std::uint32_t reset = 0;
    std::memcpy(&reset, bytes.data() + (accumulate ? 12 : 540), 4);
    EXPECT_EQ(reset, 1u);
    if (accumulate) continue;
    const rg::PassRecord& temporal = pass(kTemporalRestirPass);
    // A block of 1132 bytes gives 283 slots, and 25 further bindings make 308. The empty slots are
    // part of that count, which keeps the layout the same when history arrives.
    EXPECT_EQ(slot_count(temporal), 1132 / 4 + 25u);
    const auto empties = std::ranges::count_if(temporal.bindings, [](const rg::Binding& binding) {
      return std::holds_alternative<rg::binding::Empty>(binding);
    });
    // Seven previous textures and the two absent optional inputs.
    EXPECT_EQ(empties, 9);
  }
}

// The frame's clipmap binds its constants as one block and its seven buffers:
// the run must take the words of the absent cache's empty slots, so that the
// hash-grid, cache-query and shading-input slots after it keep their places.
TEST_F(ReflectionsRecordingTest, TheClipmapCacheFillsTheWordsItsAbsenceLeavesEmpty) {
  ASSERT_TRUE(record().has_value());
  // Taken by value on purpose: the next `record()` replaces the graph that owns the original.
  const rg::PassRecord without = pass(kHitShadingPass);
  // After the run: the hash grid's and the query's empty slots, the shading input, the conductor table, the
  // FG texture's slot and the virtual-texturing set's.
  const std::size_t tail = kHashGridCacheSlots + kNrcQuerySlots + 3 + kVirtualTextureWords;
  // Checked before the subtraction below, which is unsigned and would wrap to a huge index if the
  // pass had fewer bindings.
  ASSERT_GT(without.bindings.size(), tail + kClipmapCacheSlots);
  const std::size_t first = without.bindings.size() - tail - kClipmapCacheSlots;
  for (std::size_t i = 0; i < kClipmapCacheSlots; ++i) {
    EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(without.bindings[first + i])) << i;
  }

  std::optional<tavik_global_illumination::ClipmapCacheResources> cache;
  // The buffers are created when the pass is being built, so they belong to the graph of the frame
  // being recorded. `cache` is kept outside the callback so that the bound handles can be compared
  // with it afterwards.
  inputs.clipmap_cache = [&](rg::PassBuilder builder) {
    const api::BufferCreateDesc storage{.usage = api::BufferUsage::Storage};
    const auto buffer = [&](const char* name) { return graph.create_buffer(name, 16, storage); };
    cache.emplace(tavik_global_illumination::ClipmapCacheResources{
        .allocation = buffer("allocation"),
        .lifetime = buffer("lifetime"),
        .entry_origins = buffer("origins"),
        .cache_data = buffer("data"),
        .shadow_mask = buffer("shadow mask"),
        .spherical_harmonics = buffer("harmonics"),
        .clipmap = buffer("clipmap"),
        .constants = {.cell_size = 0.5F, .resolution = 16, .frame_index = 7},
        .traced_entries = std::nullopt,
        .ray_arguments = std::nullopt});
    return cache->bind_to_pass(std::move(builder));
  };
  ASSERT_TRUE(record().has_value());
  const rg::PassRecord& with = pass(kHitShadingPass);
  // The slot counts match although the numbers of bindings differ: without a cache the run is a
  // row of single empty slots, with one it is a multi-word block and seven buffers.
  EXPECT_EQ(slot_count(with), slot_count(without));

  // The run is now 8 bindings, one block and seven buffers. What precedes it is unchanged, so
  // `first` from the frame without a cache still marks its start.
  ASSERT_EQ(with.bindings.size(), first + 8 + tail);
  const auto& constants = std::get<rg::binding::Constants>(with.bindings[first]).bytes;
  ASSERT_EQ(constants.size(), sizeof(tavik_global_illumination::ClipmapCacheConstants));
  EXPECT_EQ(std::memcmp(constants.data(), &cache->constants, constants.size()), 0);
  const std::array<const rg::RenderGraphBuffer*, 7> order = {
      &cache->allocation,          &cache->lifetime, &cache->entry_origins, &cache->cache_data, &cache->shadow_mask,
      &cache->spherical_harmonics, &cache->clipmap};
  // The buffers must follow the block in this order and all be bound for writing. A swap of two
  // would keep the slot count and show up only here.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto* written = std::get_if<rg::binding::ReadWrite>(&with.bindings[first + 1 + i]);
    ASSERT_NE(written, nullptr) << i;
    EXPECT_EQ(written->handle.index, order[i]->handle.index()) << i;
  }
  // Everything after the run sits where it sat without a cache.
  for (std::size_t i = 0; i < tail; ++i) {
    // Compares the kind of binding, not the resource behind it, because the two frames come from
    // different graphs with handles of their own.
    EXPECT_EQ(with.bindings[first + 8 + i].index(), without.bindings[first + kClipmapCacheSlots + i].index()) << i;
  }

  // A run short of a buffer stops the frame instead of shifting the slots after it.
  inputs.clipmap_cache = [&](rg::PassBuilder builder) {
    // The block with six empty slots is one word short of the 14 the run must fill.
    return std::move(builder).constants(cache->constants).bind_empty_n(6);
  };
  // The statement runs in a child process, so the aborted frame leaves this process's graph and
  // inputs as they were.
  EXPECT_DEATH(record(), "the clipmap cache bindings bind 14 words");
}

// The neural radiance cache: its inference buffers are made after the trace
// (the cache's own clear pass stands for it here), hit shading binds them in
// the query run (nine count words, nine buffers) and the injection follows
// hit shading with the incoming radiance, the packed hits and the trace
// extent; the specular-occlusion pass does not run. The hash grid fills its
// 22 words; a run of another size in either stops the frame.
TEST_F(ReflectionsRecordingTest, TheNeuralCacheQueriesAfterTheTraceAndInjectsAfterHitShading) {
  // Occlusion is asked for explicitly, so its absence later on is due to the neural cache and not
  // to the toggle.
  kSpecularOcclusion.set(true);
  ASSERT_TRUE(record().has_value());
  const rg::PassRecord without = pass(kHitShadingPass);
  // The shading input, the conductor table, the FG texture's slot and the
  // virtual-texturing set follow the query run.
  const std::size_t query_first = without.bindings.size() - 3 - kVirtualTextureWords - kNrcQuerySlots;
  const std::size_t hash_first = query_first - kHashGridCacheSlots;

  const api::BufferCreateDesc storage{.usage = api::BufferUsage::Storage};
  std::vector<rg::RenderGraphBuffer> queries, grid;
  std::vector<ReflectionNrcInjection> injections;
  // Read by reference when hit shading is built, so lowering it later makes the next frame bind a
  // run that is too short.
  std::size_t bound_queries = 9;
  inputs.nrc =
      ReflectionNrc{.prepare_queries = [&](rg::RenderGraph& g) -> BindingStep {
                      // The list is rebuilt for each frame, since the buffers belong to that
                      // frame's graph.
                      queries.clear();
                      for (int i = 0; i < 9; ++i)
                        queries.push_back(g.create_buffer("NRC(Reflections) buffer", 16, storage));
                      // This pass is recorded at the moment the callback runs, so its place in the
                      // pass list shows when the queries were prepared.
                      rg::PassBuilder(g, "Clear nrc inference vertices counter").clear_buffer(queries[1], 0);
                      // The returned step runs later, while hit shading is being built. It refers
                      // to `queries` and `bound_queries` by reference, so both have to outlive the
                      // frame.
                      return [&](rg::PassBuilder b) {
                        // Nine words, which with the nine buffers fill the 18 slots of the run.
                        // The checks below depend on how many there are, not on their values.
                        b = std::move(b).constants(std::array<std::uint32_t, 9>{960, 540, 0, 0, 1, 960 * 540, 0, 0, 0});
                        for (std::size_t i = 0; i < bound_queries; ++i) b = std::move(b).write(queries[i]);
                        return b;
                      };
                    },
                    .inject =
                        [&](const ReflectionNrcInjection& injection) {
                          // The copy keeps the pointers of the injection too, but after the
                          // callback the test reads just its width and height.
                          injections.push_back(injection);
                          // Hits are bound first and the target second, which is why the checks
                          // below read bindings 0 and 1 of this pass.
                          rg::PassBuilder(*injection.graph, "NRC inject radiance for reflections")
                              .read(*injection.hits)
                              .write(*injection.target)
                              .dispatch(pipelines.get_pipeline("inject-radiance-for-reflections"), 1, 1, 1);
                        }};
  // With the four constant words this makes the 22 slots of the hash grid's run.
  std::size_t bound_grid = 18;
  inputs.hash_grid_cache = [&](rg::PassBuilder b) {
    grid.clear();
    for (int i = 0; i < 18; ++i) grid.push_back(graph.create_buffer("hash grid buffer", 16, storage));
    b = std::move(b).constants(std::array<std::uint32_t, 4>{1, 2, 3, 4});
    for (std::size_t i = 0; i < bound_grid; ++i) b = std::move(b).read(grid[i]);
    return b;
  };
  ASSERT_TRUE(record().has_value());

  const std::vector<std::string> names = pass_names();
  const auto at = [&](std::string_view name) {
    // A name that was not recorded gives `names.size()`, which the next check uses to show that
    // the occlusion pass is absent.
    return std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
  };
  EXPECT_EQ(at(kOcclusionPass), names.size()) << "the occlusion pass runs beside the neural cache";
  EXPECT_LT(at(kTracePass), at("Clear nrc inference vertices counter"));
  EXPECT_LT(at("Clear nrc inference vertices counter"), at(kHitShadingPass));
  // The injection has to follow directly, with no pass between it and the hit shading whose
  // radiance it takes.
  EXPECT_EQ(at(kHitShadingPass) + 1, at("NRC inject radiance for reflections"));

  const rg::PassRecord& with = pass(kHitShadingPass);
  EXPECT_EQ(slot_count(with), slot_count(without));
  // The hash grid's block and 18 buffers, then the cache's block and 9 buffers, then the three slots and the
  // virtual-texturing set after them.
  ASSERT_EQ(with.bindings.size(), hash_first + 1 + 18 + 1 + 9 + 3 + kVirtualTextureWords);
  const auto written = [&](std::size_t slot) { return std::get_if<rg::binding::ReadWrite>(&with.bindings[slot]); };
  // The hash grid takes 1 + 18 = 19 bindings, so the cache's block sits at offset 19 from its
  // start and the nine buffers begin at 20.
  EXPECT_TRUE(std::holds_alternative<rg::binding::Constants>(with.bindings[hash_first + 19]));
  for (std::size_t i = 0; i < 9; ++i) {
    const auto* buffer = written(hash_first + 20 + i);
    ASSERT_NE(buffer, nullptr) << i;
    EXPECT_EQ(buffer->handle.index, queries[i].handle.index()) << i;
  }

  ASSERT_EQ(injections.size(), 1u);
  // The extent and scale are the fixture's defaults, so the injection must carry the trace extent
  // of 960 × 540 and not the full one.
  const ReflectionsPlan plan = *plan_reflections({1920, 1080}, ResolutionScale::HalfRes);
  EXPECT_EQ(injections[0].width, plan.trace[0]);
  EXPECT_EQ(injections[0].height, plan.trace[1]);
  const rg::PassRecord& inject = pass("NRC inject radiance for reflections");
  const auto* hits = std::get_if<rg::binding::Read>(&inject.bindings[0]);
  const auto* target = std::get_if<rg::binding::ReadWrite>(&inject.bindings[1]);
  ASSERT_NE(hits, nullptr);
  ASSERT_NE(target, nullptr);
  // The hit texture the trace wrote, and the radiance hit shading wrote.
  const rg::PassRecord& trace = pass(kTracePass);
  // The trace binds its hit texture third from the end. A binding added after it would need this
  // index adjusted.
  const auto* traced_hits = std::get_if<rg::binding::ReadWrite>(&trace.bindings[trace.bindings.size() - 3]);
  ASSERT_NE(traced_hits, nullptr);
  EXPECT_EQ(hits->handle.index, traced_hits->handle.index);
  // The radiance target sits directly before the clipmap run, which is all empty slots here
  // because no clipmap cache was given.
  const auto* shaded = written(hash_first - kClipmapCacheSlots - 1);
  ASSERT_NE(shaded, nullptr);
  EXPECT_EQ(target->handle.index, shaded->handle.index);

  // Nine words and eight buffers make 17, one short of the 18 that the run has to fill.
  bound_queries = 8;
  EXPECT_DEATH(record(), "the NRC inference bindings bind 18 words");
  // The query run is made whole again so that the second death comes from the hash grid alone,
  // whose 4 + 17 = 21 words miss the required 22.
  bound_queries = 9;
  bound_grid = 17;
  EXPECT_DEATH(record(), "the hash-grid cache bindings bind 22 words");
}

TEST_F(ReflectionsRecordingTest, TheTracingFormFollowsTheDeviceWithTheSbtTablesOfMissOneAndHitTwo) {
  const std::string inline_off =
      "Feature toggle override; setting `799665176f92fe69` to `false` due to lack of RayQuery support.";
  const std::string inline_on =
      "Feature toggle override; setting `799665176f92fe69` to `true` due to lack of ray tracing pipelines support.";
  // When both forms are supported the toggle decides and nothing is logged. When one is missing
  // the other is used against the toggle, with one warning. The inline kernel is looked up with
  // feature value 1 and uses no binding table, while the pipeline form has two.
  const struct {
    bool ray_queries, pipelines, toggle;
    const char* trace_kernel;
    std::size_t sbt_count;
    std::vector<std::string> warnings;
  } cases[] = {
      {true, true, true, "reflection-ray-tracing-inline@1", 0, {}},
      {true, true, false, "reflection-ray-tracing-pipeline@0", 2, {}},
      {false, true, true, "reflection-ray-tracing-pipeline@0", 2, {inline_off}},
      {true, false, false, "reflection-ray-tracing-inline@1", 0, {inline_on}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace_kernel);
    tavik_foundation::testing::capture_logs().clear();
    // The capabilities change under a system that already exists, so the cases also show that it
    // looks at them for each frame and not just at creation.
    device.caps.supports_inline_ray_tracing = c.ray_queries;
    device.caps.supports_pipeline_ray_tracing = c.pipelines;
    kTraceWithRayQuery.set(c.toggle);
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(pipeline_of(pass(kTracePass)), c.trace_kernel);
    ASSERT_EQ(sbts().size(), c.sbt_count);
    for (const rg::ShaderBindingTableDesc* sbt : sbts()) {
      EXPECT_EQ(sbt->name.view(), "Per frame Sbt");
      EXPECT_EQ(sbt->records.miss_entries, (std::vector<std::uint32_t>{1}));
      EXPECT_EQ(sbt->records.hit_group_entries, (std::vector<std::uint32_t>{2}));
      EXPECT_EQ(sbt->records.ray_generation_entry, 0u);
    }
    std::vector<CapturedRecord> expected;
    for (const std::string& text : c.warnings) {
      expected.push_back({tavik_foundation::log::Level::Warn, "tavik_ray_traced_reflections", text});
    }
    // The whole log is compared, so the cases without warnings also prove that nothing was logged.
    EXPECT_EQ(tavik_foundation::testing::capture_logs().records(), expected);
  }
}

TEST_F(ReflectionsRecordingTest, ADeviceThatTracesNeitherWayGetsNoReflectionsAndOneWarning) {
  device.caps.supports_inline_ray_tracing = false;
  device.caps.supports_pipeline_ray_tracing = false;
  // Three frames with the toggle changing between them still produce a single warning, so a device
  // like this does not fill the log.
  for (const bool toggle : {true, false, true}) {
    kTraceWithRayQuery.set(toggle);
    const auto result = record();
    ASSERT_TRUE(result.has_value());
    // Lack of support is not an error: the call succeeds with an empty result, and the caller has
    // to handle having no reflections.
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(kTraceWithRayQuery.get(), toggle) << "the toggle is left alone";
    EXPECT_TRUE(graph.passes().empty());
  }
  const std::vector<CapturedRecord> expected = {
      {tavik_foundation::log::Level::Warn, "tavik_ray_traced_reflections",
       "Reflections are not traced: the device supports neither ray queries nor ray tracing pipelines."}};
  EXPECT_EQ(tavik_foundation::testing::capture_logs().records(), expected);
}

TEST_F(ReflectionsRecordingTest, MissingFormatSupportIsAnErrorBeforeAnyPass) {
  // Storage support is needed on both paths and linear filtering by accumulation alone. The third
  // case lacks just the filtering, yet its error names the full set that was required.
  const struct {
    api::TextureFormatSupport support;
    bool accumulate;
    const char* error;  // empty: recorded
  } cases[] = {
      {api::TextureFormatSupport::SAMPLING_LINEAR, false,
       "R32g32b32a32Sfloat does not support FormatFeatureFlags(STORAGE)"},
      {api::TextureFormatSupport::STORAGE, false, ""},
      {api::TextureFormatSupport::STORAGE, true,
       "R32g32b32a32Sfloat does not support FormatFeatureFlags(SAMPLING_LINEAR | STORAGE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    device.set_support(c.support);
    kAccumulate.set(c.accumulate);
    const auto result = record();
    EXPECT_EQ(result.has_value() ? "" : result.error(), c.error);
    // Passes are absent exactly when an error is expected, so the format check must come before
    // the first pass is recorded.
    EXPECT_EQ(graph.passes().empty(), std::string_view(c.error) != "");
  }
}

TEST_F(ReflectionsRecordingTest, EveryRecordedPassAndPipelineIsAPublishedName) {
  // The eight combinations reach both trace kernels, both resolve paths and the upscale pass that
  // quarter resolution adds. At 64 × 64 even the quarter trace is 16 × 16, well clear of the zero
  // extent error.
  for (const bool inline_tracing : {true, false}) {
    for (const ResolutionScale scale : {ResolutionScale::FullRes, ResolutionScale::QuarterRes}) {
      for (const bool accumulate : {true, false}) {
        kTraceWithRayQuery.set(inline_tracing);
        kTraceResolution.set(scale);
        kAccumulate.set(accumulate);
        inputs.world_bindings.kind = accumulate ? 1 : 0;
        inputs.world_bindings.bind_to_pass = [&](rg::PassBuilder b) {
          // The callback binds as many empty slots as the table gives for the current kind, so
          // both kinds of world bindings are tried without real resources.
          return std::move(b).bind_empty_n(kWorldBindingSlots[inputs.world_bindings.kind]);
        };
        ASSERT_TRUE(record(64, 64).has_value());
        for (const rg::PassRecord& record : graph.passes()) {
          EXPECT_NE(std::ranges::find(kPassNames, record.name.view()), kPassNames.end()) << record.name.view();
          // The clear pass has a published name but no pipeline, so there is nothing to look up
          // for it.
          if (record.name.view() == kClearPass) continue;
          std::string pipeline = pipeline_of(record);
          // Cuts the feature bits off. A name without '@' stays whole, because `find` then returns
          // `npos` and `substr` takes everything.
          pipeline = pipeline.substr(0, pipeline.find('@'));
          EXPECT_NE(std::ranges::find(kPipelineNames, pipeline), kPipelineNames.end()) << pipeline;
        }
      }
    }
  }
}

TEST(ReflectionUpscaleFactor, RoundsHalfAwayFromZeroAndSaturates) {
  const struct {
    float ratio;
    std::uint32_t factor;
  } cases[] = {{2.0010f, 2}, {2.5f, 3}, {1.49f, 1}, {-3.0f, 0}, {NAN, 0}, {1e20f, 4294967295u}, {4.0059f, 4}};
  // The value 2.5 separates the rounding rules: ties go away from zero to 3, where rounding to
  // even would give 2. Negative ratios and NaN become 0, and 1e20 stops at the largest 32-bit
  // value instead of overflowing.
  for (const auto& c : cases) EXPECT_EQ(upscale_factor(c.ratio), c.factor) << c.ratio;
}

using Offset = std::array<std::int32_t, 2>;
// Working with squares keeps the comparisons in exact integers, with no rounding at the edge of a
// disc.
std::int32_t length_squared(const Offset& o) { return o[0] * o[0] + o[1] * o[1]; }

TEST(ReflectionOffsetTables, SampleSetsStartAtTheCentreAndHoldSixtyDifferentOffsetsWithinFivePixels) {
  const SampleOffsets& table = sample_offsets();
  // A set drops duplicates, so a size of 60 at the end means that all 4 × 15 offsets other than
  // the centres differ.
  std::set<std::array<float, 2>> others;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The first entry of every set of 16 is the centre, so each set includes the pixel itself. It
    // is left out of the count of different offsets.
    if (i % kOffsetsPerSet == 0) {
      EXPECT_EQ(table[i], (std::array<float, 2>{0, 0})) << i;
      continue;
    }
    others.insert(table[i]);
    EXPECT_LE(std::hypot(table[i][0], table[i][1]), 5.0f) << i;
  }
  EXPECT_EQ(others.size(), 60u);
  // Two fixed entries pin the order as well as the contents: index 17 is the first offset after
  // the centre of the second set, and 63 is the last of the table.
  EXPECT_EQ(table[17], (std::array<float, 2>{1, -1}));
  EXPECT_EQ(table[63], (std::array<float, 2>{0, 4}));
}

TEST(ReflectionOffsetTables, LevelZeroIsTheWholeDiscOfEighteenAndTheLastSetIsTheWidest) {
  const SpatialResolveOffsets& table = spatial_resolve_offsets();
  std::set<Offset> level_zero;
  for (std::size_t i = 0; i < kSetsPerLevel * kOffsetsPerSet; ++i) {
    if (i % kOffsetsPerSet != 0) level_zero.insert(table[i]);
  }
  std::set<Offset> disc;
  // Coordinates up to 4 are enough, since 5 × 5 = 25 already exceeds 18. The disc holds 60 points
  // besides the centre, exactly the 4 × 15 free entries of a level, so level zero has no gaps and
  // no repeats.
  for (std::int32_t y = -4; y <= 4; ++y) {
    for (std::int32_t x = -4; x <= 4; ++x) {
      if (const Offset o{x, y}; length_squared(o) > 0 && length_squared(o) <= 18) disc.insert(o);
    }
  }
  EXPECT_EQ(level_zero, disc);
  EXPECT_EQ(table[1], (Offset{-1, -1}));
  EXPECT_EQ(table[63], (Offset{4, -1}));
  // The squared lengths never fall along the set, from 0 through 26 for {1, -5} up to 160 for {-4,
  // 12}, whose root is about 12.65, the widest radius of the last level.
  const std::array<Offset, 16> last = {{{0, 0},
                                        {1, -5},
                                        {-5, 1},
                                        {1, 5},
                                        {-3, -5},
                                        {6, 0},
                                        {-4, -8},
                                        {-10, 0},
                                        {10, -1},
                                        {5, 9},
                                        {8, -7},
                                        {9, 6},
                                        {-11, -4},
                                        {2, 12},
                                        {-7, -10},
                                        {-4, 12}}};
  EXPECT_TRUE(std::equal(last.begin(), last.end(), table.end() - 16));
}

TEST(ReflectionOffsetTables, EveryLevelHoldsSixtyDifferentOrderedOffsetsReachingItsRadius) {
  const SpatialResolveOffsets& table = spatial_resolve_offsets();
  // The longest offset of each level, rounded to two decimals, hence the tolerance of 0.005 below.
  // Level zero reaches the square root of 18, about 4.243, which is listed as 4.24.
  const std::array<float, kSpatialLevelCount> maxima = {4.24f, 5.66f, 6.32f, 7.21f, 8.06f, 9.22f, 11.0f, 12.65f};
  for (std::size_t level = 0; level < kSpatialLevelCount; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::set<Offset> seen;
    std::int32_t largest = 0;
    // A level is four sets in a row, so level 1 covers sets 4 to 7, which are entries 64 to 127 of
    // the table.
    for (std::size_t set = level * kSetsPerLevel; set < (level + 1) * kSetsPerLevel; ++set) {
      const auto* first = &table[set * kOffsetsPerSet];
      EXPECT_EQ(first[0], (Offset{0, 0}));
      for (std::size_t i = 1; i < kOffsetsPerSet; ++i) {
        // Lengths may be equal but must not fall within a set, so taking the first few entries of
        // a set always gives its nearest offsets.
        EXPECT_LE(length_squared(first[i - 1]), length_squared(first[i])) << "set " << set << ", entry " << i;
        EXPECT_LE(std::max(std::abs(first[i][0]), std::abs(first[i][1])), kSpatialOffsetLimit);
        seen.insert(first[i]);
        largest = std::max(largest, length_squared(first[i]));
      }
    }
    // All four sets of a level are gathered before counting, so an offset may not repeat in
    // another set of the same level. Repeats between levels are allowed.
    EXPECT_EQ(seen.size(), 60u);
    EXPECT_NEAR(std::sqrt(float(largest)), maxima[level], 0.005f);
  }
}

}  // namespace
}  // namespace tavik_ray_traced_reflections
