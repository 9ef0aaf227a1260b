// The only frame test at the benchmark scale: the test build's renderer draws
// one 64×36 frame of the benchmark scene the build cooked, streamed in as the
// program streams it, on lavapipe with validation on and nothing reported.
// The geometry it gathers stays within what one storage buffer may reach.
// Validation reports of bindless entries outside the pass that reports them
// are the synchronization checker's reading of the bindless arrays, as in the
// renderer's own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_program/testing/test_renderer.hpp"
#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_render_backend_vulkan/testing/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "validation_reports.hpp"

namespace orsane_program::testing {
namespace {

namespace rg = tavik_render_graph;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;

class BenchmarkSceneSmokeTest : public orsane_app::testing::ComposerGpuTest {
 public:
  // The build's store holds the scene already: nothing is cooked here.
  static void SetUpTestSuite() { GpuFrameTest::SetUpTestSuite(); }

 protected:
  void SetUp() override {
    if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
    ComposerGpuTest::SetUp();
  }
  void TearDown() override {
    if (TAVIK_BENCHMARK_SCENE) {
      tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
      expect_no_validation_errors_but_unbound_descriptor_entries();
    }
    ComposerGpuTest::TearDown();
  }
  std::filesystem::path content_root() const override { return TAVIK_BUILD_BENCHMARK_STORE; }
  orsane_app::SceneContentDesc content_desc() const override { return {std::string(tavik_scene_cook::kWorldName), {}}; }
};

// Above the scene's middle, looking down at it from the south.
tavik_camera::Camera camera_over(const std::array<float, 6>& bounds) {
  tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
  const glm::vec3 low(bounds[0], bounds[1], bounds[2]), high(bounds[3], bounds[4], bounds[5]);
  const glm::vec3 middle = 0.5f * (low + high);
  const float extent = glm::length(high - low);
  const glm::vec3 eye = middle + glm::vec3(0.0f, 0.3f * extent, -0.4f * extent);
  const glm::mat4 world_to_view = glm::lookAtLH(eye, middle, glm::vec3(0.0f, 1.0f, 0.0f));
  const glm::mat4 world_to_clip =
      tavik_camera::reversed_infinite_projection(50.0f, float(kWidth) / float(kHeight), 0.1f) * world_to_view;
  camera.current.world_to_clip = world_to_clip;
  camera.current.clip_to_world = glm::inverse(world_to_clip);
  camera.current.position = glm::vec4(eye, 0.0f);
  return camera;
}

TEST_F(BenchmarkSceneSmokeTest, OneFrameOfTheTestRendererRunsUnderValidation) {
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  // What the loading screen waits for at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  int settled = 0;
  while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
    frame();
    settled = content_->ready(true) ? settled + 1 : 0;
  }
  ASSERT_EQ(settled, 2) << "the benchmark scene did not load within the deadline";
  ASSERT_GT(world_mesh_instances(content_->world()).size(), 10'000U);

  TestSceneRenderer renderer;
  rg::RenderGraph graph = new_graph();
  auto bindings = content_->world().render_graph_mesh_bindings(graph, false);
  ASSERT_TRUE(bindings.has_value());
  const tavik_camera::Camera camera = camera_over(content_->world().scene_bounds());
  const orsane_app::SceneRenderContext context{
      device(), shaders(), *bindings, content_->world(), camera, kWidth, kHeight, 0, 7, true};
  renderer.render(graph, context);
  ASSERT_NE(renderer.scene(), nullptr);
  const auto& mesh = renderer.scene()->mesh();
  RecordProperty("triangles drawn", std::to_string(mesh.triangle_count()));
  EXPECT_LE(std::uint64_t{mesh.positions.size()} * sizeof(tavik_reference_frame::Vec3), kGatherBudgetBytes);
  EXPECT_LE(std::uint64_t{mesh.indices.size()} * sizeof(std::uint32_t), kGatherBudgetBytes);
  ASSERT_TRUE(renderer.last_mask().has_value());
  const std::uint64_t readback = graph.enqueue_readback(std::span(&*renderer.last_mask(), 1), {});
  auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents.has_value());
  ASSERT_EQ(contents->buffers.size(), 1U);
  const auto bytes = contents->buffers[0]->mapped_contents();
  ASSERT_GE(bytes.size(), std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint32_t> mask(std::size_t{kWidth} * kHeight);
  std::memcpy(mask.data(), bytes.data(), mask.size() * 4);
  // The scene is in view: some rays hit it.
  EXPECT_GT(std::ranges::count(mask, 1U), 0);
}

}  // namespace
}  // namespace orsane_program::testing
