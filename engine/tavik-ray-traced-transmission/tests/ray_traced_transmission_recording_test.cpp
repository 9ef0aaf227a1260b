// What `RayTracedTransmission::render` declares in a recording graph: one
// pass in either form with its kernel, launch, slot count and push words, the
// two half-resolution outputs, the shader binding table's two ray types, and
// the same slot positions whether the optional inputs are there or not. The
// kernels themselves are checked on the GPU in tests/gpu.
#include "tavik_ray_traced_transmission/ray_traced_transmission.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_ray_traced_transmission/transmission.hpp"
#include "tavik_render_graph/testing/tracing_recording.hpp"

namespace tavik_ray_traced_transmission {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

using rg::testing::CapableDevice;
using rg::testing::slot_count;

// Fixture that records one frame of the transmission pass at a time. It owns everything the
// recording refers to: the device, the graph, and the sky, buffer and textures that inputs points
// at. A test sets kTraceWithRayQuery to choose the form, calls record, then reads the result back
// from graph. What record returns and what inputs points to belong to the latest recording,
// because each call replaces the graph and refills the members.
class TransmissionRecordingTest : public ::testing::Test {
 protected:
  // With both capabilities present, the toggle alone decides which form is recorded.
  void SetUp() override {
    device.caps.supports_inline_ray_tracing = true;
    device.caps.supports_pipeline_ray_tracing = true;
  }
  // The toggle is global and outlives the fixture, so a test that switched it to false must not
  // leave that behind for the next one.
  void TearDown() override { kTraceWithRayQuery.set(true); }

  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16Sfloat,
                                      api::TextureUsage::SAMPLED));
  }

  // Builds the inputs for one frame of the given size and records the pass; the result is empty
  // when render declines the frame. With optional_inputs false the two optional textures are still
  // created, but their pointers stay null.
  std::optional<RayTracedTransmissionOutput> record(std::uint32_t width, std::uint32_t height, bool optional_inputs) {
    rg::RenderGraph fresh{rg::RenderGraphPersistentStore(device)};
    // The new graph has to be in place before any buffer or texture is created, since those
    // handles belong to the graph that made them. It also lets the caller expect exactly one pass
    // after every call.
    std::swap(graph, fresh);
    sky_.emplace(tavik_sky::SkyResources{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer("sky disk", 40, {.usage = api::BufferUsage::Storage}),
        .atmosphere_constants = std::nullopt});
    tlas_.emplace(graph.create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    textures_.clear();
    for (const char* name : {"a", "tex coords", "velocity", "water depth", "normals", "optional a", "optional b"}) {
      textures_.push_back(texture(name, width, height));
    }
    // Pointers into textures_ are taken after the loop has finished, because push_back may
    // reallocate the vector and would leave earlier ones dangling.
    inputs.sky = &*sky_;
    inputs.acceleration_structure = &tlas_->handle;
    inputs.input_texture_a = &textures_[0];
    inputs.tex_coords = &textures_[1];
    inputs.velocity = &textures_[2];
    inputs.reference_texture = &textures_[3];
    inputs.shading_normals = &textures_[4];
    inputs.optional_input_a = optional_inputs ? &textures_[5] : nullptr;
    inputs.optional_input_b = optional_inputs ? &textures_[6] : nullptr;
    return RayTracedTransmission::render(device, graph, pipelines, inputs);
  }

  // Declared ahead of graph, whose initializer uses it; members are built in declaration order and
  // destroyed in reverse.
  CapableDevice device;
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  RayTracedTransmissionInputs inputs;

 private:
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<rg::RenderGraphBuffer> tlas_;
  std::vector<rg::RenderGraphTexture> textures_;
};

TEST_F(TransmissionRecordingTest, EachFormRecordsOneHalfResolutionPassWithItsKernelAndSlots) {
  // The full size is halved rounding down, so 1281x721 gives 640x360. The inline form launches
  // groups of 8 by 8 pixels, rounded up: 960 / 8 = 120 and 540 / 8 = 67.5, hence 68. It also
  // pushes the half extent as two words. The pipeline form launches one ray generation call per
  // half-resolution pixel and pushes nothing.
  const struct {
    bool inline_tracing;
    std::uint32_t width, height;
    bool optional_inputs;
    const char* kernel;
    std::array<std::uint32_t, 3> launch;
    std::vector<std::uint32_t> push;
    Extent half;
  } cases[] = {
      {true, 1920, 1080, true, "transmission-ray-tracing-inline#0", {120, 68, 1}, {960, 540}, {960, 540}},
      {true, 1281, 721, false, "transmission-ray-tracing-inline#0", {80, 45, 1}, {640, 360}, {640, 360}},
      {false, 1920, 1080, false, "transmission-ray-tracing-pipeline#0", {960, 540, 1}, {}, {960, 540}},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.kernel;
    kTraceWithRayQuery.set(c.inline_tracing);
    const std::optional<RayTracedTransmissionOutput> output = record(c.width, c.height, c.optional_inputs);
    // Stops here on an empty result, since output is dereferenced further down; the pass count is
    // asserted for the same reason before passes()[0] is read.
    ASSERT_TRUE(output.has_value()) << label;
    ASSERT_EQ(graph.passes().size(), 1u) << label;
    const rg::PassRecord& pass = graph.passes()[0];
    EXPECT_EQ(pass.name.view(), kPassName) << label;
    // Structure, world (variant 0), mesh, scene, sky, 540 + 36 bytes, seven textures, two outputs, 24 bytes.
    EXPECT_EQ(slot_count(pass), 1u + 8 + 8 + 1 + 6 + 135 + 9 + 7 + 2 + 6) << label;
    std::string kernel;
    std::array<std::uint32_t, 3> launch{};
    // The kind of pass depends on the form, so both are reduced to a kernel name and a launch
    // size. A pass that is neither kind makes std::get throw, which fails the test.
    if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind)) {
      kernel = dispatch->pipeline->name();
      launch = {dispatch->x, dispatch->y, dispatch->z};
    } else {
      const auto& trace = std::get<rg::pass_kind::Raytrace>(pass.kind);
      kernel = trace.pipeline->name();
      launch = {trace.width, trace.height, trace.depth};
    }
    EXPECT_EQ(kernel, c.kernel) << label;
    EXPECT_EQ(launch, c.launch) << label;
    const auto words = pass.push_constants.words();
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end()), c.push) << label;
    for (const rg::RenderGraphTexture* texture : {&output->transmittance, &output->water_hit_t}) {
      // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
      // inside the braces.
      EXPECT_EQ((Extent{texture->desc.width, texture->desc.height}), c.half) << label;
    }
    EXPECT_EQ(output->transmittance.desc.format, api::TextureFormat::R11g11b10Ufloat) << label;
    EXPECT_EQ(output->water_hit_t.desc.format, api::TextureFormat::R8Uint) << label;
  }
}

TEST_F(TransmissionRecordingTest, ThePipelineTracesTwoRayTypesThroughTheTransmissionSbt) {
  kTraceWithRayQuery.set(false);
  ASSERT_TRUE(record(64, 64, false).has_value());
  const auto& raytrace = std::get<rg::pass_kind::Raytrace>(graph.passes().at(0).kind);
  // Entries of resources() can be empty, so each is tested before its variant is read.
  const auto sbt = std::ranges::find_if(graph.resources(), [&](const auto& entry) {
    return entry && std::holds_alternative<rg::ShaderBindingTableDesc>(*entry) &&
           std::get<rg::ShaderBindingTableDesc>(*entry).name.view() == "Transmission Sbt";
  });
  ASSERT_NE(sbt, graph.resources().end());
  // A resource handle's index is its position in resources(), so this ties the table found by name
  // to the one the pass really uses.
  EXPECT_EQ(static_cast<std::uint32_t>(sbt - graph.resources().begin()), raytrace.shader_binding_table.index);
  const auto& records = std::get<rg::ShaderBindingTableDesc>(**sbt).records;
  EXPECT_EQ(records.ray_generation_entry, 0u);
  // Entry 0 is ray generation; after it, miss and hit group entries alternate, giving 1 and 2 to
  // the first ray type and 3 and 4 to the second. Reordering the pipeline's entries means changing
  // these lists too.
  EXPECT_EQ(records.miss_entries, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(records.hit_group_entries, (std::vector<std::uint32_t>{2, 4}));
}

}  // namespace
}  // namespace tavik_ray_traced_transmission
