// Both path tracers shade a surface about its interpolated vertex normal, as
// the raster passes do: on lavapipe (validation and synchronization checks
// on), 64×64, a white floor whose vertices all carry one tilted normal under a
// sun and a black sky, one bounce. Each pixel is then the sun's light times
// the cosine about the tilted normal, nothing where that normal faces away
// from the sun though the floor's face does not.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <optional>
#include <vector>

#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_wavefront_path_tracer/testing/wavefront_frames.hpp"
#include "wavefront_tracer_test.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace rg = tavik_render_graph;
namespace testing = tavik_path_tracer::testing;
using tavik_wavefront_path_tracer::testing::record_wavefront_frame;
using testing::add_box;
using testing::Camera;
using testing::kPixels;
using testing::Lighting;
using testing::mismatches;
using testing::Triangle;

class ShadingNormalGpuTest : public tavik_wavefront_path_tracer::testing::WavefrontTracerTest {
 protected:
  std::optional<WavefrontAccumulation> accumulation_;
};

// A unit vector `degrees` from straight up, turned towards +x.
glm::vec3 turned_from_up(float degrees) {
  const float radians = degrees * testing::kPi / 180.0f;
  return {std::sin(radians), std::cos(radians), 0.0f};
}

TEST_F(ShadingNormalGpuTest, BothTracersShadeTheSunAboutTheInterpolatedVertexNormal) {
  struct Case {
    const char* name;
    float sun;     // degrees from straight up towards +x
    float normal;  // the vertices' normal, likewise
    float cosine;  // what each pixel shows of the sun's light
  };
  const Case cases[] = {
      // The face alone would show cos 60° = 0.5.
      {"the normal turned towards the sun", 60.0f, 25.0f, std::cos(35.0f * testing::kPi / 180.0f)},
      {"the normal turned away past the sun's horizon", 60.0f, -35.0f, 0.0f},
  };
  // Looking down, so that every pixel sees the front of each tilted normal.
  const Camera camera = Camera::looking(glm::vec3(0.1f, 3.0f, -0.3f), glm::vec3(0.0f, 0.0f, 0.1f));
  constexpr std::uint32_t kFrame = 3;
  auto pipeline_tracer = tavik_path_tracer::PathTracer::create(device(), *store_);
  ASSERT_TRUE(pipeline_tracer) << pipeline_tracer.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Triangle> floor;
    add_box(floor, glm::vec3(-6.0f, 0.0f, -6.0f), glm::vec3(6.0f, 0.0f, 6.0f), 0x08);
    Lighting light;
    light.albedo = {255, 255, 255};
    light.sun_direction = turned_from_up(c.sun);
    light.sun_color = glm::vec3(testing::kPi);
    light.vertex_normal = [&](glm::vec3) { return turned_from_up(c.normal); };
    use_scene(floor, light);
    for (std::uint32_t p = 0; p < kPixels; ++p) {
      const auto [origin, direction] = camera.ray(p, kFrame);
      ASSERT_GT(rg::gpu_testing::cast_ray(floor, origin, direction).t, 0.0f) << "the floor fills the view";
      ASSERT_GT(glm::dot(turned_from_up(c.normal), -direction), 0.05f) << "pixel " << p << " sees the normal's front";
    }

    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    std::vector<rg::RenderGraphTexture> outputs;
    outputs.push_back(record_wavefront_frame(graph, shaders(), *scene, *tracer_, accumulation_, camera.view(),
                                             trace_frame(kFrame, 1, true, 0, 1)));
    if (device().capabilities().supports_pipeline_ray_tracing)
      outputs.push_back(record_pipeline_frame(graph, *scene, *pipeline_tracer, camera, kFrame, 1, true));
    const std::vector<std::vector<glm::vec3>> images = run_and_read_rgb(std::move(graph), outputs);
    ASSERT_EQ(images.size(), outputs.size());
    const glm::vec3 expected = light.albedo_value() * c.cosine;
    for (std::size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(
          mismatches(images[i], [&](std::uint32_t) { return expected; }, 0.02f, i == 0 ? "wavefront" : "pipeline"), 0u);
    }
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
