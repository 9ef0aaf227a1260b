// What the wavefront scene renderer hands the wavefront tracer, read off the
// passes a frame records into a recording graph: the camera, the render size,
// the frame counter and the settings in the constants; the world's top level,
// the scene's geometry and materials, the sky and the blue noise in the
// tracing passes; the accumulation restarted by the frame's reset state; and
// the accumulated colour coming back.
#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"

#include <gtest/gtest.h>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>
#include <tavik_render_backend_api/testing/fake_device.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>
#include <tavik_scene_runtime/testing/recording_neighbours.hpp>
#include <tavik_scene_runtime/world.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_wavefront_path_tracer/pass_names.hpp"

namespace orsane_path_tracing_frame {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace wf = tavik_wavefront_path_tracer;
namespace world = tavik_scene_runtime::world;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace pt = tavik_path_tracer;
namespace ta = tavik_temporal_accumulation;

// A device that traces inline and stores the accumulation's format; the
// world submits nothing to it while nothing updates the world.
class InlineTracingDevice final : public rg::testing::TestDevice {
 public:
  InlineTracingDevice() {
    caps.supports_inline_ray_tracing = true;
    format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat,
                          api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE);
  }
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  std::shared_ptr<api::Queue> graphics_queue() override { return nullptr; }
  api::DeviceCapabilities caps;
};

// The world's ray-traced part, answering with the top level a test sets.
struct SetTopLevel final : world::RayTracedWorld {
  void attach_blas_instance(world::NodeHandle, const world::SharedMesh*) override {}
  void update(const world::WorldGpuContext&, const world::WorldUpdateParams&, world::Hierarchy&,
              const world::TransformBuffers&, api::CommandBuffer&, bool, void*,
              const std::shared_ptr<api::Buffer>&) override {}
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const world::TlasRequest&) const override { return answer; }
  std::shared_ptr<api::TopLevelAccelerationStructure> answer;
};

tavik_camera::CameraMatrices distinct_matrices() {
  tavik_camera::CameraMatrices m;
  // Each matrix told from the others by its first element.
  const auto marked = [](float v) {
    glm::mat4 out{1.0F};
    out[0][0] = v;
    out[3][1] = v + 0.5F;
    return out;
  };
  m.clip_to_view = marked(1.0F);
  m.view_to_clip = marked(2.0F);
  m.world_to_view = marked(3.0F);
  m.view_to_world = marked(4.0F);
  m.world_to_clip = marked(5.0F);
  m.clip_to_world = marked(6.0F);
  return m;
}

template <class T>
T constants_of(const rg::PassRecord& record) {
  for (const rg::Binding& binding : record.bindings) {
    const auto* c = std::get_if<rg::binding::Constants>(&binding);
    if (c != nullptr && c->bytes.size() == sizeof(T)) {
      T value{};
      std::memcpy(&value, c->bytes.data(), sizeof(T));
      return value;
    }
  }
  ADD_FAILURE() << record.name.view() << " binds no block of " << sizeof(T) << " bytes";
  return T{};
}

class WavefrontSceneRendererTest : public ::testing::Test {
 protected:
  WavefrontSceneRendererTest() : device_(std::make_shared<InlineTracingDevice>()) {
    auto neighbours = world::testing::recording_neighbours(std::make_shared<std::vector<std::string>>(), device_);
    auto traced = std::make_unique<SetTopLevel>();
    traced_ = traced.get();
    traced_->answer = std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {}));
    neighbours.ray_traced_world = std::move(traced);
    world_ = world::World::create({.terrain_flag = false,
                                   .streaming_flag = 0,
                                   .device = device_,
                                   .shaders = nullptr,
                                   .freelist_pipeline = nullptr},
                                  std::move(neighbours));
    camera_.current = distinct_matrices();
  }
  void SetUp() override { restore_toggles(); }
  void TearDown() override { restore_toggles(); }
  static void restore_toggles() {
    *ta::kAlwaysResetAccumulation.write() = true;
    *pt::kBounces.write() = 3;
    *pt::kSamplesPerPixel.write() = 1;
  }

  // One frame into a graph of its own; `clusters` leaves out the classic mesh slots.
  const rg::RenderGraph& frame(std::uint32_t frame_index, bool history_reset = false, bool clusters = false) {
    if (!store_) store_.emplace(*device_);
    graph_.emplace(std::move(*store_));
    rg::RenderGraph& graph = *graph_;
    std::optional<mb::MeshSlots> mesh;
    if (!clusters) {
      mesh = mb::MeshSlots{buffer("mesh parts"),         buffer("part offsets"), buffer("lods"), buffer("mesh data"),
                           buffer("previous mesh data"), std::nullopt,           std::nullopt,   std::nullopt};
    }
    bindings_.emplace(mb::WorldRenderGraphBindings{
        mb::SceneBindings{0, std::nullopt, buffer("materials"), {}, std::nullopt},
        mb::SceneBufferBindings{buffer("world"), buffer("inverse transpose"), std::nullopt}, buffer("valid nodes"),
        buffer("parents"), mb::RenderGraphMeshBindings{std::move(mesh)}, std::nullopt, std::nullopt, std::nullopt});
    sky_.emplace(
        tavik_sky::SkyResources{std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer("sky"), std::nullopt});
    blue_noise_.emplace(
        tavik_blue_noise::BlueNoiseGraphBuffers{buffer("sobol"), buffer("scrambling"), buffer("ranking")});
    const orsane_app::SceneRenderContext context{.device = *device_,
                                                 .shaders = pipelines_,
                                                 .scene_bindings = *bindings_,
                                                 .world = *world_,
                                                 .camera = camera_,
                                                 .render_width = 96,
                                                 .render_height = 40,
                                                 .frame_index = frame_index,
                                                 .random_value = 0,
                                                 .history_reset = history_reset,
                                                 .sky = &*sky_,
                                                 .light_sampling = nullptr,
                                                 .blue_noise = &*blue_noise_,
                                                 .lens = {},
                                                 .frame_flags = 0,
                                                 .accumulation = &accumulation_,
                                                 .raster_world = nullptr};
    color_.emplace(renderer_.render(graph, context).color);
    accumulation_.end_frame();
    // As after execution: the accumulation texture stays in the store for the next frame.
    store_.emplace(std::move(graph.store()));
    store_->insert(renderer_.accumulation()->persistent_key,
                   device_->create_texture(wf::kAccumulationOutputName, color_->desc));
    return graph;
  }

  rg::RenderGraphBuffer buffer(const char* name) {
    return graph_->create_buffer(name, 64,
                                 {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph_->passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph_->passes().front();
  }
  bool has_pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph_->passes()) {
      if (record.name.view() == name) return true;
    }
    return false;
  }
  bool reads(const rg::PassRecord& record, const rg::RenderGraphBuffer& buffer) const {
    for (const rg::Binding& binding : record.bindings) {
      const auto* read = std::get_if<rg::binding::Read>(&binding);
      if (read != nullptr && read->handle == buffer.handle.current()) return true;
    }
    return false;
  }
  // Whether the pass reads the top level the world answers with.
  bool reads_world_top_level(const rg::PassRecord& record) const {
    for (const rg::Binding& binding : record.bindings) {
      const auto* read = std::get_if<rg::binding::Read>(&binding);
      if (read == nullptr) continue;
      const auto& entry = graph_->resources().at(read->handle.index);
      const auto* imported = entry ? std::get_if<rg::ImportedEntry>(&*entry) : nullptr;
      if (imported == nullptr) continue;
      const auto* top = std::get_if<std::shared_ptr<api::TopLevelAccelerationStructure>>(&imported->resource);
      if (top != nullptr && *top == traced_->answer) return true;
    }
    return false;
  }

  std::shared_ptr<InlineTracingDevice> device_;
  SetTopLevel* traced_ = nullptr;
  std::unique_ptr<world::World> world_;
  tavik_mesh_picker::testing::NamedPipelines pipelines_;
  tavik_camera::Camera camera_{tavik_camera::CameraController{}};
  ta::TemporalAccumulation accumulation_;
  WavefrontSceneRenderer renderer_;
  std::optional<rg::RenderGraphPersistentStore> store_;
  std::optional<rg::RenderGraph> graph_;
  std::optional<mb::WorldRenderGraphBindings> bindings_;
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<tavik_blue_noise::BlueNoiseGraphBuffers> blue_noise_;
  std::optional<rg::RenderGraphTexture> color_;
};

TEST(WavefrontConstants, TheCameraRowsSizesAndSettingsLandWhereTheTracerReadsThem) {
  const tavik_camera::CameraMatrices camera = distinct_matrices();
  const pt::PathTracerSettings settings{.bounces = 5, .spp = 2, .constant = 0.5F, .flags = 9};
  const wf::WavefrontPathTracerConstants c = wavefront_constants(camera, 160, 90, 77, settings, 12);
  const struct {
    const char* what;
    std::size_t slot;
    const glm::mat4* matrix;
  } rows[] = {{"world to clip", 0, &camera.world_to_clip},
              {"clip to world", 1, &camera.clip_to_world},
              {"camera to world", 2, &camera.view_to_world}};
  for (const auto& row : rows) {
    EXPECT_EQ(std::memcmp(c.camera_matrices.data() + row.slot * 16, &(*row.matrix)[0][0], 64), 0) << row.what;
  }
  EXPECT_EQ(c.frame_counter, 77U);
  EXPECT_EQ(c.render_width, 160U);
  EXPECT_EQ(c.render_height, 90U);
  EXPECT_EQ(c.accumulation_width, 160U);
  EXPECT_EQ(c.accumulation_height, 90U);
  EXPECT_EQ(c.bounces, 5U);
  EXPECT_EQ(c.samples_per_pixel, 2U);
  EXPECT_EQ(c.settings_flags, 9U);
  EXPECT_EQ(c.accumulated_frames, 12U);
  EXPECT_EQ(c.one, 1.0F);
  EXPECT_EQ(c.always_one, 1U);
}

TEST_F(WavefrontSceneRendererTest, TheFramesInputsReachTheTracingPasses) {
  *pt::kBounces.write() = 2;
  *pt::kSamplesPerPixel.write() = 1;
  frame(31);
  const mb::MeshSlots& mesh = *bindings_->mesh_bindings.mesh;
  const wf::WavefrontPathTracerConstants c =
      constants_of<wf::WavefrontPathTracerConstants>(pass(wf::kWriteCameraRaysPass));
  EXPECT_EQ(std::memcmp(c.camera_matrices.data(), &camera_.current.world_to_clip[0][0], 64), 0);
  EXPECT_EQ(std::memcmp(c.camera_matrices.data() + 32, &camera_.current.view_to_world[0][0], 64), 0);
  EXPECT_EQ(c.frame_counter, 31U);
  EXPECT_EQ(c.render_width, 96U);
  EXPECT_EQ(c.render_height, 40U);
  EXPECT_EQ(c.bounces, 2U);

  struct Case {
    std::string_view pass;
    const char* what;
    const rg::RenderGraphBuffer* buffer;
  };
  const Case cases[] = {
      {wf::kTraceRaysPass, "the mesh parts", &*mesh.mesh_parts},
      {wf::kTraceRaysPass, "the mesh data", &mesh.mesh_data},
      {wf::kShadePass, "the part offsets", &mesh.node_mesh_part_offsets},
      {wf::kShadePass, "the materials", &bindings_->scene.material_data},
      {wf::kShadePass, "the sky", &sky_->sky_disk_constants},
      {wf::kShadePass, "the blue noise", &blue_noise_->sobol},
      {wf::kShadePass, "the blue noise", &blue_noise_->ranking},
      {wf::kTraceShadowRaysPass, "the mesh data", &mesh.mesh_data},
  };
  for (const Case& x : cases) EXPECT_TRUE(reads(pass(x.pass), *x.buffer)) << x.pass << " does not read " << x.what;
  for (const std::string_view traced : {wf::kTraceRaysPass, wf::kTraceShadowRaysPass}) {
    EXPECT_TRUE(reads_world_top_level(pass(traced))) << traced << " does not trace the world's top level";
  }
  // Two bounces of one sample: the shading pass twice.
  std::size_t shades = 0;
  for (const rg::PassRecord& record : graph_->passes()) shades += record.name.view() == wf::kShadePass ? 1 : 0;
  EXPECT_EQ(shades, 2U);
}

TEST_F(WavefrontSceneRendererTest, TheAccumulatedColourComesBackAtRenderSize) {
  frame(1);
  ASSERT_TRUE(color_.has_value());
  EXPECT_EQ(color_->name.view(), wf::kAccumulationOutputName);
  EXPECT_EQ(color_->desc.width, 96U);
  EXPECT_EQ(color_->desc.height, 40U);
  // The resolve is the frame's last pass and writes what comes back.
  const rg::PassRecord& last = graph_->passes().back();
  EXPECT_EQ(last.name.view(), wf::kResolvePass);
  bool writes = false;
  for (const rg::Binding& binding : last.bindings) {
    const auto* write = std::get_if<rg::binding::ReadWrite>(&binding);
    writes = writes || (write != nullptr && write->handle.index == color_->handle.current().index);
  }
  EXPECT_TRUE(writes);
}

TEST_F(WavefrontSceneRendererTest, TheAccumulationRestartsOnTheFramesResetState) {
  *ta::kAlwaysResetAccumulation.write() = false;
  // Each step: the frame's own history reset, a reset requested in the frame
  // before it, and whether the accumulation restarts; then the count of
  // frames folded in after it.
  const struct {
    bool history_reset;
    bool requested_before;
    bool restarts;
    std::uint32_t accumulated;
  } steps[] = {
      {false, false, true, 1},  // the first frame makes the texture
      {false, false, false, 2}, {false, false, false, 3}, {false, true, true, 1},
      {false, false, false, 2}, {true, false, true, 1},   {false, false, false, 2},
  };
  std::uint32_t frame_index = 0;
  std::uint32_t accumulated_before = 0;
  for (const auto& step : steps) {
    if (step.requested_before) accumulation_.request_reset();
    if (step.requested_before) accumulation_.end_frame();  // the request is answered one frame later
    const rg::RenderGraph& graph = frame(++frame_index, step.history_reset);
    static_cast<void>(graph);
    EXPECT_EQ(has_pass(wf::kClearAccumulationPass), step.restarts) << "frame " << frame_index;
    const auto c = constants_of<wf::WavefrontPathTracerConstants>(pass(wf::kResolvePass));
    EXPECT_EQ(c.accumulated_frames, accumulated_before) << "frame " << frame_index;
    ASSERT_NE(renderer_.accumulation(), nullptr);
    EXPECT_EQ(renderer_.accumulation()->accumulated_frames, step.accumulated) << "frame " << frame_index;
    accumulated_before = step.accumulated;
  }
}

TEST_F(WavefrontSceneRendererTest, AFrameWithoutTopLevelOrClassicMeshSlotsStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(frame(1, false, true), "Orsane does not support tavik's meshlet cluster rendering");
  traced_->answer = nullptr;
  EXPECT_DEATH(frame(1), "top-level acceleration structure");
}

}  // namespace
}  // namespace orsane_path_tracing_frame
