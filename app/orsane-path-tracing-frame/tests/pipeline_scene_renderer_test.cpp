// What the pipeline scene renderer hands the pipeline path tracer: the
// camera's matrices without jitter, the render size and its reciprocals, the
// frame counter and the settings, where the tracer reads them.
#include "orsane_path_tracing_frame/pipeline_scene_renderer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace orsane_path_tracing_frame {
namespace {

namespace pt = tavik_path_tracer;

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

}  // namespace
}  // namespace orsane_path_tracing_frame
