// The emissive egg of the default scene under meshlet rendering, as the
// program draws the free scene: the frame composer with the hybrid renderer
// at 64×48 on lavapipe, under validation with its synchronization checks,
// the camera still above the egg. With meshlet rendering the egg's mesh loads
// no classical buffers, so its light reaches the frame's light sampling only
// through the emissive cluster work list, resolved behind the gathered mesh
// lights into the triangle lights the frame samples.
//
// lavapipe builds no cluster acceleration structures, so a meshlet frame has
// no top level and traces nothing; the light-sampling pass's own output, the
// triangle lights the frame's CDF hierarchy is built over, is what both
// frames are compared by. Both list the egg's finest level of detail alone:
// the classical gather its finest level's triangles, the meshlet frame its
// finest clusters. Once the egg's finest pages have streamed in, the meshlet
// frame's lights carry the emitted power (area times luminance) of all the
// classical frame's lights within 2 %, centred where they are centred within
// 2 % of the egg's size, and spread over the same box. A frame that lost the
// clusters' light has no power; one that lit the egg's meshlet instance
// twice, or from the wrong place, or a classical gather that also listed the
// coarser levels (the same surface again), fails the power or the centre.
#include <gtest/gtest.h>

#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "free_frame_fixture.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace orsane_hybrid_frame {
namespace meshlet_emissive_frame {

namespace rg = tavik_render_graph;
namespace world = tavik_scene_runtime::world;

constexpr std::uint32_t kWidth = testing::FreeFrameTest::kWidth;
constexpr std::uint32_t kHeight = testing::FreeFrameTest::kHeight;
constexpr std::uint32_t kLightBytes = tavik_light_sampling::kTriangleLightBytes;
constexpr double kPowerBound = 0.02;
constexpr double kCentreBound = 0.02;

// The hybrid frame, reading back the triangle lights of every frame's light sampling.
class ReadingRenderer final : public orsane_app::SceneRenderer {
 public:
  orsane_app::SceneRenderOutput render(rg::RenderGraph& graph, const orsane_app::SceneRenderContext& context) override {
    orsane_app::SceneRenderOutput drawn = frame_.render(graph, context);
    readback.reset();
    lights = 0;
    if (context.light_sampling != nullptr) {
      lights = context.light_sampling->debug.num_triangles;
      // A second name for the lights as the frame left them, which the read-back takes.
      const rg::RenderGraphBuffer& drawn_lights = context.light_sampling->lights;
      const rg::RenderGraphHandle at = drawn_lights.handle.current();
      std::vector<rg::RenderGraphBuffer> read;
      read.push_back(rg::RenderGraphBuffer{std::make_unique<rg::RenderGraphBufferMetaData>(*drawn_lights.meta_data),
                                           rg::MutRenderGraphHandle(at.index, at.version)});
      readback = graph.enqueue_readback(std::move(read), {});
    }
    return drawn;
  }
  bool jitters_camera() const override { return frame_.jitters_camera(); }

  std::optional<std::uint64_t> readback;
  std::uint64_t lights = 0;

 private:
  HybridSceneRenderer frame_;
};

// What the triangle lights of a frame emit: their power, its centre and the box of the lit triangles.
struct Emission {
  double power = 0.0;
  std::array<double, 3> centre{};
  std::array<double, 3> low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity()};
  std::array<double, 3> high{-low[0], -low[1], -low[2]};
  double size() const { return std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]}); }
};

// A frame's triangle lights as read back. Each light: three floats of its
// first corner, two edges as six halves, its luminance, its radiance.
struct Lights {
  std::vector<std::byte> bytes;
  std::uint64_t count = 0;

  // What the lights in slots [begin, end) emit.
  Emission emission(std::uint64_t begin, std::uint64_t end) const;
};

Emission Lights::emission(std::uint64_t begin, std::uint64_t end) const {
  Emission e;
  for (std::uint64_t i = begin; i < std::min(end, count) && (i + 1) * kLightBytes <= bytes.size(); ++i) {
    std::array<std::uint32_t, kLightBytes / 4> w{};
    std::memcpy(w.data(), bytes.data() + i * kLightBytes, kLightBytes);
    const glm::vec3 p0(std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1]), std::bit_cast<float>(w[2]));
    const glm::vec2 a = glm::unpackHalf2x16(w[3]), b = glm::unpackHalf2x16(w[4]), c = glm::unpackHalf2x16(w[5]);
    const glm::vec3 e1(a.x, a.y, b.x), e2(b.y, c.x, c.y);
    const double weight = 0.5 * glm::length(glm::cross(e1, e2)) * std::max(std::bit_cast<float>(w[6]), 0.0F);
    if (!(weight > 0.0)) continue;
    e.power += weight;
    for (int k = 0; k < 3; ++k) {
      const std::array<float, 3> corners{p0[k], p0[k] + e1[k], p0[k] + e2[k]};
      e.centre[k] += weight * (corners[0] + corners[1] + corners[2]) / 3.0;
      e.low[k] = std::min<double>(e.low[k], *std::ranges::min_element(corners));
      e.high[k] = std::max<double>(e.high[k], *std::ranges::max_element(corners));
    }
  }
  if (e.power > 0.0) {
    for (double& c : e.centre) c /= e.power;
  }
  return e;
}

class MeshletEmissiveFrameTest : public testing::FreeFrameTest {
 protected:
  void SetUp() override {
    world::kClusterPath.set(meshlet_);
    FreeFrameTest::SetUp();
  }
  void configure() override { composer_->set_hooks(&camera_); }
  void TearDown() override {
    FreeFrameTest::TearDown();
    world::kClusterPath.set(false);
  }

  // The scene loaded, then frames until the lights' power has held for four
  // frames (the egg's finest pages stream in on the cut's demand); the last
  // frame's lights.
  Lights settled_lights() {
    composer_->renderers().set(std::nullopt, renderer_);
    load_the_scene();
    Lights last;
    int held = 0;
    for (int i = 0; i < 48 && held < 4; ++i) {
      frame();
      Lights now = read_lights();
      const double power = now.emission(0, now.count).power, before = last.emission(0, last.count).power;
      held = power > 0.0 && std::abs(power - before) <= 1e-4 * power ? held + 1 : 0;
      last = std::move(now);
    }
    return last;
  }

  Lights read_lights() {
    if (!renderer_->readback) return {};
    const auto contents = store_->try_take_readback(*renderer_->readback);
    if (!contents || contents->buffers.size() != 1) {
      ADD_FAILURE() << "the frame's triangle lights were not read back";
      return {};
    }
    const auto bytes = contents->buffers[0]->mapped_contents();
    return Lights{{bytes.begin(), bytes.end()}, renderer_->lights};
  }

  // Both frames from one test: the classical frame first, then the scene
  // loaded again with meshlet rendering on.
  void restart_with_meshlets() {
    TearDown();
    meshlet_ = true;
    renderer_ = std::make_shared<ReadingRenderer>();
    SetUp();
  }

  bool meshlet_ = false;
  testing::StillEggCamera camera_;
  std::shared_ptr<ReadingRenderer> renderer_ = std::make_shared<ReadingRenderer>();
};

TEST_F(MeshletEmissiveFrameTest, TheEggsClustersEmitTheClassicalFramesLightFromTheSamePlace) {
  const Lights classical_lights = settled_lights();
  ASSERT_GT(classical_lights.emission(0, classical_lights.count).power, 0.0)
      << "the classical frame samples the egg's light";
  restart_with_meshlets();
  ASSERT_FALSE(HasFatalFailure());
  const Lights meshlet_lights = settled_lights();
  // The meshlet frame's slots: the gathered mesh lights (the egg's, dark
  // without its classical buffers), then its finest clusters' triangles.
  ASSERT_GT(meshlet_lights.count, classical_lights.count) << "the meshlet frame resolves the egg's clusters";
  const std::uint64_t finest = meshlet_lights.count - classical_lights.count;
  const Emission classical = classical_lights.emission(0, classical_lights.count);
  const Emission meshlet = meshlet_lights.emission(0, meshlet_lights.count);
  ASSERT_GT(classical.power, 0.0);
  EXPECT_NEAR(meshlet_lights.emission(0, classical_lights.count).power, 0.0, 1e-9)
      << "the egg's gathered slots hold no triangles";

  EXPECT_NEAR(meshlet.power / classical.power, 1.0, kPowerBound)
      << "power: classical " << classical.power << " over " << classical_lights.count << " triangles, meshlet "
      << meshlet.power << " over " << finest << " triangles";
  const double size = classical.size();
  ASSERT_GT(size, 0.0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(meshlet.centre[k], classical.centre[k], kCentreBound * size) << "centre, axis " << k;
    EXPECT_NEAR(meshlet.low[k], classical.low[k], kCentreBound * size) << "box low, axis " << k;
    EXPECT_NEAR(meshlet.high[k], classical.high[k], kCentreBound * size) << "box high, axis " << k;
  }
}

}  // namespace meshlet_emissive_frame
}  // namespace orsane_hybrid_frame
