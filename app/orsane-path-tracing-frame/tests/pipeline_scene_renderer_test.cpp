// What the pipeline scene renderer hands the pipeline path tracer: the
// camera's matrices without jitter, the render size and its reciprocals, the
// frame counter and the settings, where the tracer reads them; the world's
// top level, the scene's geometry and materials, the sky and the blue noise in
// the tracing pass; the reset word from the frame's reset state; and the
// frames that stop.
#include "orsane_path_tracing_frame/pipeline_scene_renderer.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"
#include "orsane_path_tracing_frame/work_graph_scene_renderer.hpp"
#include "scene_renderer_fixture.hpp"

namespace orsane_path_tracing_frame {
namespace {

namespace pt = tavik_path_tracer;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace ta = tavik_temporal_accumulation;
using PipelineSceneRendererTest = testing::SceneRendererTest<PipelineSceneRenderer>;

TEST(PipelineConstants, TheCameraMatricesSizesAndSettingsLandWhereTheTracerReadsThem) {
  tavik_camera::CameraMatrices camera;
  // Each matrix told from the others by its first element.
  glm::mat4* const matrices[] = {
      &camera.clip_to_view,           &camera.view_to_clip,           &camera.world_to_view,
      &camera.view_to_world,          &camera.world_to_clip,          &camera.clip_to_world,
      &camera.clip_to_view_no_jitter, &camera.view_to_clip_no_jitter, &camera.clip_to_world_no_jitter,
      &camera.world_to_clip_no_jitter};
  for (std::size_t i = 0; i < std::size(matrices); ++i) {
    (*matrices[i])[0][0] = static_cast<float>(i + 1);
    (*matrices[i])[3][1] = static_cast<float>(i) + 0.5F;
  }
  const pt::PathTracerSettings settings{.bounces = 5, .spp = 2, .constant = 0.5F, .flags = 9};
  const pt::PathTracerConstants c = pipeline_constants(camera, 160, 90, 77, settings);
  EXPECT_EQ(std::memcmp(c.camera_matrices.data(), &camera.clip_to_world_no_jitter[0][0], 64), 0)
      << "clip to world without jitter first";
  EXPECT_EQ(std::memcmp(c.camera_matrices.data() + 16, &camera.world_to_clip_no_jitter[0][0], 64), 0)
      << "world to clip without jitter second";
  EXPECT_EQ(c.frame_counter, 77U);
  EXPECT_EQ(c.width, 160U);
  EXPECT_EQ(c.height, 90U);
  EXPECT_FLOAT_EQ(c.inverse_width, 1.0F / 160.0F);
  EXPECT_FLOAT_EQ(c.inverse_height, 1.0F / 90.0F);
  EXPECT_EQ(c.bounces, 5U);
  EXPECT_EQ(c.samples_per_pixel, 2U);
  EXPECT_EQ(c.settings_flags, 9U);
  EXPECT_EQ(c.one, 1.0F);
  EXPECT_EQ(c.light_sampling, 0U);
  EXPECT_EQ(c.cache_value, 0.0F) << "no hash-grid cache yet";
  EXPECT_EQ(c.cache_flag, 0U);
}

TEST_F(PipelineSceneRendererTest, TheFramesInputsReachTheTracingPass) {
  *pt::kBounces.write() = 2;
  // Without the hash-grid cache's upkeep the trace is the frame's only pass.
  *tavik_radiance_cache::kKeepCache.write() = false;
  frame(31);
  ASSERT_EQ(graph_->passes().size(), 1U);
  const rg::PassRecord& traced = pass(pt::kTracePassName);
  const pt::PathTracerConstants c = testing::constants_of<pt::PathTracerConstants>(traced);
  EXPECT_EQ(std::memcmp(c.camera_matrices.data(), &camera_.current.clip_to_world_no_jitter[0][0], 64), 0);
  EXPECT_EQ(c.frame_counter, 31U);
  EXPECT_EQ(std::tie(c.width, c.height), std::make_tuple(96U, 40U));
  EXPECT_EQ(c.bounces, 2U);
  const mb::MeshSlots& mesh = *bindings_->mesh_bindings.mesh;
  const struct {
    const char* what;
    const rg::RenderGraphBuffer* buffer;
  } cases[] = {{"the mesh parts", &*mesh.mesh_parts},    {"the part offsets", &mesh.node_mesh_part_offsets},
               {"the mesh data", &mesh.mesh_data},       {"the materials", &bindings_->scene.material_data},
               {"the sky", &sky_->sky_disk_constants},   {"the blue noise", &blue_noise_->sobol},
               {"the blue noise", &blue_noise_->ranking}};
  for (const auto& x : cases) EXPECT_TRUE(reads(traced, *x.buffer)) << "the pass does not read " << x.what;
  const auto words = traced.push_constants.words();
  ASSERT_EQ(words.size(), 2U);
  EXPECT_EQ(words[1], 0U) << "the kernels are told the records are layered ones";
  EXPECT_TRUE(reads_world_top_level(traced));
  ASSERT_TRUE(color_.has_value());
  EXPECT_EQ(color_->name.view(), pt::kAccumulationOutputName);
  EXPECT_EQ(std::tie(color_->desc.width, color_->desc.height), std::make_tuple(96U, 40U));
}

// The tracing pass samples the world's virtual textures through their tables
// and writes their feedback.
TEST_F(PipelineSceneRendererTest, TheTracingPassReadsTheWorldsVirtualTexturesAndWritesTheirFeedback) {
  with_virtual_textures_ = true;
  frame(3);
  const mb::VirtualTextureSet& set = *bindings_->scene.virtual_texturing;
  const rg::PassRecord& traced = pass(pt::kTracePassName);
  EXPECT_TRUE(reads(traced, set.page_table));
  EXPECT_TRUE(reads(traced, set.descriptors));
  EXPECT_TRUE(writes(traced, set.feedback));
}

TEST_F(PipelineSceneRendererTest, TheResetWordFollowsTheFramesResetState) {
  *ta::kAlwaysResetAccumulation.write() = false;
  const struct {
    bool history_reset;
    bool requested_before;
    std::uint32_t word;
  } steps[] = {
      {false, false, 1},  // the first frame makes the texture
      {false, false, 0}, {false, true, 1}, {false, false, 0}, {true, false, 1}, {false, false, 0},
  };
  std::uint32_t frame_index = 0;
  for (const auto& step : steps) {
    if (step.requested_before) accumulation_.request_reset();
    if (step.requested_before) accumulation_.end_frame();  // the request is answered one frame later
    frame(++frame_index, step.history_reset);
    const auto words = pass(pt::kTracePassName).push_constants.words();
    ASSERT_EQ(words.size(), 2U) << "the reset word and the material records' model";
    EXPECT_EQ(words[0], step.word) << "frame " << frame_index;
  }
}

TEST_F(PipelineSceneRendererTest, AFrameWithoutTopLevelOrClassicMeshSlotsStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(frame(1, false, true), "Orsane does not support tavik's meshlet cluster rendering");
  traced_->answer = nullptr;
  EXPECT_DEATH(frame(1), "top-level acceleration structure");
}

// A photo capture waits for accumulated samples only behind a renderer that
// keeps them: each path tracer does, and the kinds it draws say so.
TEST(PathTracingRenderers, EachPathTracerAccumulatesSamplesOverFrames) {
  using orsane_benchmark_run::BenchmarkKind;
  orsane_app::SceneRenderers renderers;
  register_wavefront_renderer(renderers);
  register_pipeline_renderer(renderers);
  register_work_graph_renderer(renderers);
  for (const BenchmarkKind kind :
       {BenchmarkKind::PathTracingInline, BenchmarkKind::PathTracingPipeline, BenchmarkKind::PathTracingWorkGraph}) {
    const orsane_app::SceneRenderer* renderer = renderers.find(static_cast<std::uint8_t>(kind));
    ASSERT_NE(renderer, nullptr) << static_cast<int>(kind);
    EXPECT_TRUE(renderer->accumulates_samples()) << static_cast<int>(kind);
    orsane_benchmark_run::RendererRegistry::instance().withdraw(kind);
  }
}

}  // namespace
}  // namespace orsane_path_tracing_frame
