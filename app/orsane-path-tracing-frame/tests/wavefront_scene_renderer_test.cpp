// What the wavefront scene renderer hands the wavefront tracer, read off the
// passes a frame records into a recording graph: the camera, the render size,
// the frame counter and the settings in the constants; the world's top level,
// the scene's geometry and materials, the sky and the blue noise in the
// tracing passes; the accumulation restarted by the frame's reset state; and
// the accumulated colour coming back.
#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <cstring>

#include "scene_renderer_fixture.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_wavefront_path_tracer/pass_names.hpp"

namespace orsane_path_tracing_frame {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace wf = tavik_wavefront_path_tracer;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace pt = tavik_path_tracer;
namespace ta = tavik_temporal_accumulation;
using testing::constants_of;
using testing::distinct_matrices;
using WavefrontSceneRendererTest = testing::SceneRendererTest<WavefrontSceneRenderer>;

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
  // The hash-grid cache asks for fewer bounces than the settings.
  *tavik_radiance_cache::kBounceCount.write() = 1;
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
  // The passes that read the material records are told they are layered ones.
  for (const std::string_view reader : {wf::kShadePass, wf::kTraceShadowRaysPass}) {
    const auto words = pass(reader).push_constants.words();
    ASSERT_EQ(words.size(), 1U) << reader;
    EXPECT_EQ(words[0], 0U) << reader;
  }
  // Two bounces of one sample: the shading pass twice.
  std::size_t shades = 0;
  for (const rg::PassRecord& record : graph_->passes()) shades += record.name.view() == wf::kShadePass ? 1 : 0;
  EXPECT_EQ(shades, 2U);
}

// With the world's neural materials and the material database's index
// buffer, each bounce clears the materials' bucket counters, its trace pass
// reads the index buffer and sorts the hits into the buckets, the shading
// pass reads which hits it leaves to them, and after it each material is
// shaded from its own bucket's dispatch arguments; without either, nothing
// of it is recorded and the trace pass reads no index buffer.
TEST_F(WavefrontSceneRendererTest, NeuralMaterialsAreShadedFromTheirOwnBucketsAfterEachBouncesShadingPass) {
  *pt::kBounces.write() = 1;
  *pt::kSamplesPerPixel.write() = 1;
  *tavik_radiance_cache::kBounceCount.write() = 1;
  rg::RenderGraphPersistentStore store(*device_);
  std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> materials;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    auto made = tavik_neubtf::NeuBtf::create_networks(tavik_neubtf::testing::material(seed), store, *device_);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    materials.push_back(*made);
  }
  const std::array<std::uint32_t, 3> indices{0, 1, 2};
  const std::shared_ptr<api::Buffer> index_buffer = device_->create_buffer_with_data(
      "MaterialSystem::neural_material_index_buffer", {}, std::as_bytes(std::span(indices)));
  const struct {
    const char* name;
    std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> materials;
    std::shared_ptr<api::Buffer> indices;
  } cases[] = {{"two materials", materials, index_buffer},
               {"no material", {}, index_buffer},
               {"no index buffer", materials, nullptr}};
  const std::vector<std::string_view> bounce{wf::kClearNeuralCountersPass, wf::kInitPathsPass,     wf::kFillRayArgsPass,
                                             wf::kTraceRaysPass,           wf::kClearCountersPass, wf::kShadePass,
                                             wf::kFillNeuralArgsPass,      wf::kNeuralShadePass,   wf::kNeuralShadePass,
                                             wf::kFillShadowArgsPass};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    neural_materials_ = c.materials;
    neural_indices_ = c.indices;
    const rg::RenderGraph& graph = frame(5);
    const bool shaded = !c.materials.empty() && c.indices != nullptr;
    std::vector<std::string_view> names;
    for (const rg::PassRecord& record : graph.passes()) names.push_back(record.name.view());
    const auto init = std::find(names.begin(), names.end(), wf::kInitPathsPass);
    ASSERT_NE(init, names.end());
    bool index_read = false;
    for (const rg::Binding& binding : pass(wf::kTraceRaysPass).bindings) {
      const auto* read = std::get_if<rg::binding::Read>(&binding);
      if (read == nullptr) continue;
      const auto& entry = graph.resources().at(read->handle.index);
      const auto* imported = entry ? std::get_if<rg::ImportedEntry>(&*entry) : nullptr;
      const auto* buffer = imported ? std::get_if<std::shared_ptr<api::Buffer>>(&imported->resource) : nullptr;
      index_read = index_read || (buffer != nullptr && *buffer == index_buffer);
    }
    EXPECT_EQ(index_read, shaded);
    if (!shaded) {
      for (const std::string_view neural :
           {wf::kClearNeuralCountersPass, wf::kFillNeuralArgsPass, wf::kNeuralShadePass})
        EXPECT_FALSE(has_pass(neural)) << neural;
      continue;
    }
    ASSERT_GE(names.end() - init, std::ptrdiff_t(bounce.size()) - 1);
    ASSERT_EQ(std::vector<std::string_view>(init - 1, init - 1 + std::ptrdiff_t(bounce.size())), bounce);
    EXPECT_EQ(pass(wf::kFillNeuralArgsPass).push_constants.words()[0], 2U) << "the material count";
    std::vector<std::uint64_t> offsets;
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() != wf::kNeuralShadePass) continue;
      const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&record.kind);
      ASSERT_NE(indirect, nullptr);
      offsets.push_back(indirect->offset);
      EXPECT_EQ(record.push_constants.words()[0], offsets.size() - 1) << "the material";
    }
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 12})) << "each material's own 12 bytes of arguments";
  }
}

// The shading pass samples the world's virtual textures through their tables
// and writes their feedback; the passes that only trace do not bind them.
TEST_F(WavefrontSceneRendererTest, TheShadingPassReadsTheWorldsVirtualTexturesAndWritesTheirFeedback) {
  with_virtual_textures_ = true;
  frame(3);
  const mb::VirtualTextureSet& set = *bindings_->scene.virtual_texturing;
  EXPECT_TRUE(reads(pass(wf::kShadePass), set.page_table));
  EXPECT_TRUE(reads(pass(wf::kShadePass), set.descriptors));
  EXPECT_TRUE(writes(pass(wf::kShadePass), set.feedback));
  EXPECT_FALSE(writes(pass(wf::kTraceRaysPass), set.feedback));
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

// Before the first frame there is no tracer and no window; from then on the
// renderer's "Wavefront PT" window is the tracer's "Path Tracer" window.
TEST_F(WavefrontSceneRendererTest, TheWavefrontWindowIsTheTracersPathTracerWindowOnceTheTracerExists) {
  EXPECT_FALSE(renderer_.wavefront_settings_window());
  frame(1);
  const auto window = renderer_.wavefront_settings_window();
  ASSERT_TRUE(window);
  tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  tavik_interface::testing::headless_display(ImVec2(400.0F, 300.0F));
  tavik_interface::testing::build_font_atlas();
  bool open = true;
  ImGui::NewFrame();
  EXPECT_FALSE(window(context, &open)) << "nothing was moved";
  const ImGuiWindow* shown = ImGui::FindWindowByName("Path Tracer");
  EXPECT_TRUE(shown != nullptr && shown->Active);
  (void)context.end_frame();
}

TEST_F(WavefrontSceneRendererTest, AFrameWithoutTopLevelOrClassicMeshSlotsStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(frame(1, false, true), "Orsane does not support tavik's meshlet cluster rendering");
  traced_->answer = nullptr;
  EXPECT_DEATH(frame(1), "top-level acceleration structure");
}

}  // namespace
}  // namespace orsane_path_tracing_frame
