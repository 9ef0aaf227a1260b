// What `RayTracedShadows::trace_and_denoise` declares in a recording graph:
// the passes in order for each tracing form with and without the denoiser,
// their kernels and dispatches, the trace pass's slot count, the resolve's
// push word, the shader binding table's groups, and the first frame's flag
// and empty previous moments. The kernels themselves are checked on the GPU in tests/gpu.
#include "tavik_ray_traced_shadows/ray_traced_shadows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_render_graph/testing/tracing_recording.hpp"

namespace tavik_ray_traced_shadows {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

using rg::testing::CapableDevice;
using rg::testing::slot_count;

// Gives the kernel's name up to the first '#', or the whole name when it has none. A pass that is
// neither a ray trace nor a dispatch yields an empty string, which the kernel check further down
// uses to skip it.
std::string pipeline_of(const rg::PassRecord& record) {
  std::string name;
  if (const auto* trace = std::get_if<rg::pass_kind::Raytrace>(&record.kind)) name = trace->pipeline->name();
  if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) name = dispatch->pipeline->name();
  return name.substr(0, name.find('#'));
}

// The two kinds count in different units: a ray trace launches one ray-generation call per pixel,
// a dispatch launches thread groups. At 1921x1081 the pipeline form therefore gives {1921, 1081,
// 1} and the inline form, with 8x8 groups rounded up, {241, 136, 1}. A pass of another kind gives
// zeros.
Dispatch launch_of(const rg::PassRecord& record) {
  if (const auto* trace = std::get_if<rg::pass_kind::Raytrace>(&record.kind)) {
    return {trace->width, trace->height, trace->depth};
  }
  if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) {
    return {dispatch->x, dispatch->y, dispatch->z};
  }
  return {0, 0, 0};
}

class ShadowRecordingTest : public ::testing::Test {
 protected:
  // With both capabilities present the toggle alone picks the tracing form. A device lacking one
  // of them would have the toggle overridden, and the pipeline and inline cases could not both
  // run.
  void SetUp() override {
    device.caps.supports_inline_ray_tracing = true;
    device.caps.supports_pipeline_ray_tracing = true;
  }
  // The toggles are globals that outlive the fixture, so they go back to the values the other
  // tests here count on: inline tracing, denoised, full resolution. A new test that sets another
  // toggle has to restore it here as well.
  void TearDown() override {
    kTraceWithRayQuery.set(true);
    kHardShadows.set(false);
    kDenoise.set(true);
    kHalfResolution.set(false);
  }

  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16Sfloat,
                                      api::TextureUsage::SAMPLED));
  }

  // Declares the inputs in the current graph and records the shadow passes into it. The default
  // size is odd and no multiple of 8 on either side, so rounding shows: half resolution floors to
  // 960x540, while group counts round up. Calling it twice on one graph appends to the passes
  // already there.
  std::optional<rg::RenderGraphTexture> record(std::uint32_t width = 1921, std::uint32_t height = 1081) {
    sky_.emplace(tavik_sky::SkyResources{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer("sky disk", 40, {.usage = api::BufferUsage::Storage}),
        .atmosphere_constants = std::nullopt});
    tlas_.emplace(graph.create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    reference_.emplace(texture("Depth", width, height));
    normals_.emplace(texture("Normals", width, height));
    // The inputs hold plain pointers into the optionals below, so those must be fixture members
    // rather than locals. Each call replaces the resources and sets all four pointers again, since
    // handles made for an earlier graph do not belong to a swapped-in one.
    inputs.sky = &*sky_;
    inputs.acceleration_structure = &tlas_->handle;
    inputs.reference_texture = &*reference_;
    inputs.input_texture_a = &*normals_;
    return shadows.trace_and_denoise(device, graph, pipelines, inputs, tavik_camera::CameraMatrices{});
  }

  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  // Finds the first pass of that name, which matters for names that can repeat, such as "Clear
  // Texture". A missing name fails the test and returns the first pass just so there is a
  // reference to return, so call this after record() has succeeded.
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph.passes().front();
  }

  // Declaration order is construction order: the graph's store is built from the device, and the
  // shadows from the graph's store, so the device has to stay first and the graph ahead of the
  // shadows.
  CapableDevice device;
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  RayTracedShadows shadows{graph.store()};
  RayTracedShadowsInputs inputs;

 private:
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<rg::RenderGraphBuffer> tlas_;
  std::optional<rg::RenderGraphTexture> reference_, normals_;
};

TEST_F(ShadowRecordingTest, EachFormRecordsItsPassesInOrderWithPublishedKernelsAndDispatches) {
  const std::vector<std::string> denoiser = {"meta_data_buffer Zero Pass", "Shadow Tile Classification",
                                             "Shadow Filter Pass 0",       "Clear Texture",
                                             "Shadow Filter Pass 1",       "Shadow Filter Pass 2"};
  // Takes the head by value and appends to that copy, so the shared denoiser list stays intact for
  // the next case.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Each row sets four toggles and names the passes they must give. The third row leaves the
  // denoiser on yet expects the resolve, because hard shadows win over it. The pipeline rows
  // launch per pixel (1921x1081, or 960x540 at half), the inline rows per 8x8 group: 960/8 = 120
  // and 540/8 = 67.5, rounded up to 68.
  const struct {
    const char* label;
    bool inline_tracing, hard_shadows, denoise, half;
    std::vector<std::string> passes;
    Dispatch trace_launch;
  } cases[] = {
      {"inline, denoised", true, false, true, false, with({"Trace Shadow Rays"}, denoiser), {241, 136, 1}},
      {"pipeline, denoised",
       false,
       false,
       true,
       false,
       with({"Clear Texture", "Trace Shadow Rays"}, denoiser),
       {1921, 1081, 1}},
      {"inline, hard shadows", true, true, true, false, {"Trace Shadow Rays", "Hard Shadows Resolve"}, {241, 136, 1}},
      {"pipeline, denoiser off, half",
       false,
       false,
       false,
       true,
       {"Clear Texture", "Trace Shadow Rays", "Hard Shadows Resolve"},
       {960, 540, 1}},
      {"inline, denoised, half", true, false, true, true, with({"Trace Shadow Rays"}, denoiser), {120, 68, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kTraceWithRayQuery.set(c.inline_tracing);
    kHardShadows.set(c.hard_shadows);
    kDenoise.set(c.denoise);
    kHalfResolution.set(c.half);
    // Each case needs an empty graph, or its pass list would begin with the passes of the case
    // before. The swap comes before record(), which creates its resources in whichever graph the
    // fixture holds.
    rg::RenderGraph fresh{rg::RenderGraphPersistentStore(device)};
    std::swap(graph, fresh);
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(pass_names(), c.passes);
    EXPECT_EQ(pipeline_of(pass("Trace Shadow Rays")),
              c.inline_tracing ? "shadow-raytrace-inline" : "shadow-ray-tracing-pipeline");
    EXPECT_EQ(launch_of(pass("Trace Shadow Rays")), c.trace_launch);
    // Structure, world (variant 0), sky, scene, blue noise, 36 + 572 bytes, four textures, the mask, then the
    // virtual-texturing set (absent: as many empty slots).
    EXPECT_EQ(slot_count(pass("Trace Shadow Rays")),
              1u + 8 + 6 + 1 + 3 + 9 + 143 + 4 + 1 + kVirtualTextureBindingWords);
    for (const rg::PassRecord& record : graph.passes()) {
      const std::string pipeline = pipeline_of(record);
      if (pipeline.empty()) continue;
      EXPECT_NE(std::ranges::find(kPipelineNames, pipeline), kPipelineNames.end()) << pipeline;
    }
    // These are group counts for the compute passes, whichever form traced the rays.
    // Classification and the first filter pass run at the traced size, the later two filter passes
    // at the output size, which is where half resolution gets scaled up.
    const Dispatch traced = c.half ? Dispatch{120, 68, 1} : Dispatch{241, 136, 1};
    const Dispatch output{241, 136, 1};
    // The resolve stands in for the denoiser whenever that does not run, be it through hard
    // shadows or the denoise toggle. Its single push word is the downscale factor, 2 at half
    // resolution and 1 otherwise.
    if (c.hard_shadows || !c.denoise) {
      const rg::PassRecord& resolve = pass("Hard Shadows Resolve");
      EXPECT_EQ(launch_of(resolve), output);
      EXPECT_EQ(
          std::vector<std::uint32_t>(resolve.push_constants.words().begin(), resolve.push_constants.words().end()),
          (std::vector<std::uint32_t>{c.half ? 2u : 1u}));
      // The denoiser's passes are absent in this form, and looking them up would add failures.
      continue;
    }
    EXPECT_EQ(launch_of(pass("Shadow Tile Classification")), traced);
    EXPECT_EQ(launch_of(pass("Shadow Filter Pass 0")), traced);
    EXPECT_EQ(launch_of(pass("Shadow Filter Pass 1")), output);
    EXPECT_EQ(launch_of(pass("Shadow Filter Pass 2")), output);
  }
}

TEST_F(ShadowRecordingTest, ThePipelineTracesEveryPixelThroughTheShadowSbtGroups) {
  kTraceWithRayQuery.set(false);
  ASSERT_TRUE(record().has_value());
  // std::get throws unless the pass is a real ray trace, so this line also checks that the toggle
  // chose the pipeline form.
  const auto& raytrace = std::get<rg::pass_kind::Raytrace>(pass("Trace Shadow Rays").kind);
  // A resource entry can be empty, so it is tested before the variant inside it is read.
  const auto sbt = std::ranges::find_if(graph.resources(), [&](const auto& entry) {
    return entry && std::holds_alternative<rg::ShaderBindingTableDesc>(*entry) &&
           std::get<rg::ShaderBindingTableDesc>(*entry).name.view() == "Shadow SBT";
  });
  ASSERT_NE(sbt, graph.resources().end());
  // The handle's index is the table's position in the graph's resource list. Comparing the two
  // proves that the trace pass uses this very table and not merely that one with this name exists.
  EXPECT_EQ(static_cast<std::uint32_t>(sbt - graph.resources().begin()), raytrace.shader_binding_table.index);
  const auto& records = std::get<rg::ShaderBindingTableDesc>(**sbt).records;
  // The numbers index the pipeline's shader groups: 0 generates the rays, 1 is the single miss
  // group and 2 the single hit group. Reordering the groups in the pipeline means changing these
  // too.
  EXPECT_EQ(records.ray_generation_entry, 0u);
  EXPECT_EQ(records.miss_entries, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(records.hit_group_entries, (std::vector<std::uint32_t>{2}));
}

// The trace constants end with the scene's material model, which the kernels
// test cut-out hits against: none unless the caller names one.
TEST_F(ShadowRecordingTest, TheTraceConstantsCarryTheMaterialModel) {
  // The value for no model has to come first. That round leaves the inputs untouched to check
  // their default, and a model set in a later round stays in the fixture's inputs.
  for (const std::uint32_t model : {kNoMaterialModel, 0u, 1u}) {
    SCOPED_TRACE(model);
    if (model != kNoMaterialModel) inputs.material_model = model;
    rg::RenderGraph fresh{rg::RenderGraphPersistentStore(device)};
    std::swap(graph, fresh);
    ASSERT_TRUE(record().has_value());
    const rg::PassRecord& trace = pass("Trace Shadow Rays");
    // The pass binds more than one block of constants, so the trace block is picked out by its
    // size. Another block of the same size ahead of it would be found instead.
    const auto constants = std::ranges::find_if(trace.bindings, [](const auto& binding) {
      return std::holds_alternative<rg::binding::Constants>(binding) &&
             std::get<rg::binding::Constants>(binding).bytes.size() == sizeof(ShadowTraceConstants);
    });
    ASSERT_NE(constants, trace.bindings.end());
    ShadowTraceConstants block{};
    std::memcpy(&block, std::get<rg::binding::Constants>(*constants).bytes.data(), sizeof(block));
    EXPECT_EQ(block.material_model, model);
  }
}

// Classification slots: reference, classification input, filtered history,
// mask, metadata, reprojection, previous moments, moments, the block, then
// the sky's disk record, the sun direction the history was made with (last
// frame's and this frame's) and the geometric normals.
TEST_F(ShadowRecordingTest, TheFirstFrameFlagsItsHistoryAsNewAndBindsNoPreviousMomentsOrSunDirection) {
  inputs.frame_value = 77;
  ASSERT_TRUE(record().has_value());
  const rg::PassRecord& classification = pass("Shadow Tile Classification");
  ASSERT_EQ(classification.bindings.size(), 13u);
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(classification.bindings[1]));
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(classification.bindings[6]));
  EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(classification.bindings[9]));
  // Index 10 is last frame's sun direction, which does not exist yet and so stays an empty slot,
  // keeping the later indices in place. Index 11 is this frame's, bound for writing so that the
  // next frame has one to read.
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(classification.bindings[10]));
  EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(classification.bindings[11]));
  EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(classification.bindings[12]));
  const auto& bytes = std::get<rg::binding::Constants>(classification.bindings[8]).bytes;
  ASSERT_EQ(bytes.size(), sizeof(ShadowTileClassificationConstants));
  ShadowTileClassificationConstants block{};
  std::memcpy(&block, bytes.data(), sizeof(block));
  EXPECT_EQ(block.first_frame, 1u);
  EXPECT_EQ(block.traced, (Extent{1921, 1081}));
  EXPECT_EQ(block.frame_value, 77u);
}

TEST_F(ShadowRecordingTest, TheClusterWorldBindsOneWorldSlotFewerAndTakesBitFive) {
  inputs.world_bindings.variant = 1;
  ASSERT_TRUE(record().has_value());
  // Variant 1 binds 7 world slots where variant 0 binds 8, so the fixed part drops from 176 to
  // 175.
  EXPECT_EQ(slot_count(pass("Trace Shadow Rays")), 1u + 7 + 6 + 1 + 3 + 9 + 143 + 4 + 1 + kVirtualTextureBindingWords);
  // A caller's own binder must fill exactly the slots its variant declares; this one binds 8 where
  // variant 1 takes 7. The death test runs record() in a child process, so this test's own graph
  // gains no second set of passes.
  inputs.world_bindings.bind_to_pass = [](rg::PassBuilder builder) { return std::move(builder).bind_empty_n(8); };
  EXPECT_DEATH(record(), "the ray-tracing world bindings bind 7 slots");
}

// Bit five has the value 32 and belongs to the world variant alone. A caller's own bit five is
// dropped, so 32 | 5 with variant 0 gives 5, while the remaining bits pass through unchanged.
TEST_F(ShadowRecordingTest, APermutationKeepsTheCallersBitsAndPutsTheWorldVariantInBitFive) {
  EXPECT_EQ(shadow_permutation_index(0, 0), 0u);
  EXPECT_EQ(shadow_permutation_index(0, 1), 32u);
  EXPECT_EQ(shadow_permutation_index(32 | 5, 0), 5u);
  EXPECT_EQ(shadow_permutation_index(0xFFFFFFFFu, 1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tavik_ray_traced_shadows
