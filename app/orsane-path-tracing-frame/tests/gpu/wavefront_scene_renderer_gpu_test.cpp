// The wavefront scene renderer on lavapipe (validation and synchronization
// checks on), 64×64, one frame over a world whose top level holds an emitting
// square in front of the camera and nothing else (a black sky): every pixel is
// finite, pixels whose camera ray meets the square (by a CPU ray cast of the
// same camera) show its emission, and pixels that miss it stay black. Between
// two reflecting, emitting planes, the hash-grid cache's bounce count traces
// paths longer than the settings ask for: a brighter, still finite image
// than without the cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <optional>
#include <vector>

#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace orsane_path_tracing_frame {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace world = tavik_scene_runtime::world;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
using rg::gpu_testing::Triangle;

constexpr std::uint32_t kSize = 64;
const glm::vec3 kEmission{2.0f, 1.0f, 0.5f};

// The world's ray-traced part: the test's top level.
struct GivenStructure final : world::RayTracedWorld {
  void attach_blas_instance(world::NodeHandle, const world::SharedMesh*) override {}
  void update(const world::WorldGpuContext&, const world::WorldUpdateParams&, world::Hierarchy&,
              const world::TransformBuffers&, api::CommandBuffer&, bool, bool, void*,
              const std::shared_ptr<api::Buffer>&) override {}
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const world::TlasRequest&) const override {
    return structure;
  }
  std::shared_ptr<api::TopLevelAccelerationStructure> structure;
};

class WavefrontSceneRendererGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device lacks ray queries";
  }
  void TearDown() override {
    *tavik_path_tracer::kBounces.write() = 3;
    *tavik_radiance_cache::kKeepCache.write() = true;
    *tavik_radiance_cache::kBounceCount.write() = 4;
    GpuFrameTest::TearDown();
  }

  // One frame of a fresh renderer over `triangles` (one mesh part, one
  // material of `albedo` and kEmission), seen from the origin along +z; the
  // read-back texels and their row pitch.
  struct Image {
    std::vector<std::byte> bytes;
    std::uint64_t pitch = 0;
    glm::vec3 texel(std::uint32_t x, std::uint32_t y) const {
      float t[4];
      std::memcpy(t, bytes.data() + y * pitch + x * 16, 16);
      return {t[0], t[1], t[2]};
    }
  };
  std::optional<Image> render(const std::vector<Triangle>& triangles, std::uint8_t albedo, const glm::mat4& clip) {
    const rg::gpu_testing::TriangleTlas scene = rg::gpu_testing::build_triangle_tlas(device(), triangles, "scene");
    std::vector<glm::vec3> positions;
    for (const Triangle& t : triangles) positions.insert(positions.end(), t.begin(), t.end());
    std::vector<std::uint32_t> indices(positions.size());
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    const auto positions_buffer = device().create_buffer_with_data(
        "positions", {.location = api::MemoryLocation::CpuToGpu}, std::as_bytes(std::span(positions)));
    const auto indices_buffer = device().create_buffer_with_data("indices", {.location = api::MemoryLocation::CpuToGpu},
                                                                 std::as_bytes(std::span(indices)));

    auto neighbours =
        world::testing::recording_neighbours(std::make_shared<std::vector<std::string>>(), devices_->at(0));
    auto traced = std::make_unique<GivenStructure>();
    traced->structure = scene.tlas;
    neighbours.ray_traced_world = std::move(traced);
    const std::unique_ptr<world::World> world_state = world::World::create({.terrain_flag = false,
                                                                            .streaming_flag = 0,
                                                                            .device = devices_->at(0),
                                                                            .shaders = nullptr,
                                                                            .freelist_pipeline = nullptr},
                                                                           std::move(neighbours));

    tavik_camera::Camera camera{tavik_camera::CameraController{}};
    const glm::mat4 view = glm::lookAtLH(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    camera.current.world_to_clip = clip;
    camera.current.clip_to_world = glm::inverse(clip);
    camera.current.view_to_world = glm::inverse(view);

    rg::RenderGraph graph = new_graph();
    const auto words = [&](const char* name, const std::vector<std::uint32_t>& data) {
      return graph.create_buffer_from_data(rg::DebugName::borrowed(name), api::MemoryLocation::CpuToGpu,
                                           api::BufferUsage::Storage, std::span<const std::uint32_t>(data));
    };
    const std::uint32_t base_colour = albedo | albedo << 8 | albedo << 16 | 255u << 24;
    // One mesh part over every index on node 0.
    const mb::WorldRenderGraphBindings bindings{
        mb::SceneBindings{
            0,
            std::nullopt,
            words("materials", {~0u, ~0u, ~0u, base_colour,
                                tavik_material_system::pack_rgb9e5(kEmission.r, kEmission.g, kEmission.b), 0, 0, 0}),
            {},
            std::nullopt},
        mb::SceneBufferBindings{words("world", {0}), words("inverse transpose", {0}), std::nullopt},
        words("valid nodes", {0}),
        words("parents", {0}),
        mb::RenderGraphMeshBindings{mb::MeshSlots{
            words("mesh parts", {0, 0, static_cast<std::uint32_t>(indices.size())}), words("part offsets", {0}),
            words("lods", {0}),
            words("mesh data",
                  {indices_buffer->render_handle().raw(), positions_buffer->render_handle().raw(), ~0u, ~0u, ~0u, 0}),
            words("previous mesh data", {0}), std::nullopt, std::nullopt, std::nullopt}},
        std::nullopt,
        std::nullopt,
        std::nullopt};
    const tavik_sky::SkyResources sky{
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, words("sky disk", std::vector<std::uint32_t>(10, 0)),
        std::nullopt};
    const tavik_blue_noise::BlueNoiseGraphBuffers blue_noise{words("sobol", {0}), words("scrambling", {0}),
                                                             words("ranking", {0})};
    const orsane_app::SceneRenderContext context{.device = device(),
                                                 .shaders = shaders(),
                                                 .scene_bindings = bindings,
                                                 .world = *world_state,
                                                 .camera = camera,
                                                 .render_width = kSize,
                                                 .render_height = kSize,
                                                 .frame_index = 1,
                                                 .random_value = 0,
                                                 .history_reset = true,
                                                 .sky = &sky,
                                                 .light_sampling = nullptr,
                                                 .blue_noise = &blue_noise,
                                                 .lens = {},
                                                 .frame_flags = 0,
                                                 .accumulation = nullptr,
                                                 .raster_world = nullptr,
                                                 // The record above is a diffuse-specular one.
                                                 .material_model = tavik_material_api::MaterialModel::DiffuseSpecular};
    WavefrontSceneRenderer renderer;
    const rg::RenderGraphTexture output = renderer.render(graph, context).color;
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&output, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents) return std::nullopt;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    return Image{{bytes.begin(), bytes.end()}, output.desc.format.aligned_row_pitch(kSize)};
  }
};

const glm::mat4 kClip = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f) *
                        glm::lookAtLH(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f, 1.0f, 0.0f));

TEST_F(WavefrontSceneRendererGpuTest, AnEmitterInFrontOfTheCameraShowsItsEmissionAndTheRestStaysBlack) {
  // A square at z = 2 covering the middle of the view, facing the camera at the origin.
  const std::vector<Triangle> square = {
      {glm::vec3(-0.5f, -0.5f, 2.0f), glm::vec3(0.5f, -0.5f, 2.0f), glm::vec3(0.5f, 0.5f, 2.0f)},
      {glm::vec3(-0.5f, -0.5f, 2.0f), glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(-0.5f, 0.5f, 2.0f)}};
  const glm::mat4 clip = kClip;
  const std::optional<Image> image = render(square, 0, clip);
  ASSERT_TRUE(image.has_value());

  // Whether the camera ray through a point of the pixel meets the square, by a CPU ray cast.
  const glm::mat4 to_world = glm::inverse(clip);
  const auto meets = [&](float x, float y) {
    const glm::vec4 far = to_world * glm::vec4(x / kSize * 2.0f - 1.0f, 1.0f - y / kSize * 2.0f, 0.5f, 1.0f);
    return rg::gpu_testing::cast_ray(square, glm::vec3(0.0f), glm::normalize(glm::vec3(far) / far.w)).t >= 0.0f;
  };
  std::size_t lit = 0, dark = 0, wrong = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const glm::vec3 rgb = image->texel(x, y);
      ASSERT_TRUE(std::isfinite(rgb.r) && std::isfinite(rgb.g) && std::isfinite(rgb.b)) << x << ", " << y;
      // The ray's sub-pixel point is random: only pixels whose four corners agree are judged.
      const int corners = meets(x, y) + meets(x + 1, y) + meets(x, y + 1) + meets(x + 1, y + 1);
      if (corners != 0 && corners != 4) continue;
      const glm::vec3 want = corners == 4 ? kEmission : glm::vec3(0.0f);
      (corners == 4 ? lit : dark) += 1;
      if (glm::any(glm::greaterThan(glm::abs(rgb - want), glm::vec3(1e-2f))) && wrong++ < 3) {
        ADD_FAILURE() << "pixel " << x << ", " << y << " is (" << rgb.r << ", " << rgb.g << ", " << rgb.b << "), not ("
                      << want.r << ", " << want.g << ", " << want.b << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0U);
  // Both kinds of pixel are present, so the comparison judged something.
  EXPECT_GT(lit, 100U);
  EXPECT_GT(dark, 100U);
}

// A floor and a ceiling, both reflecting and emitting, reaching past the
// view: each further bounce adds light. One bounce asked for, the hash-grid
// cache's three traced instead.
TEST_F(WavefrontSceneRendererGpuTest, TheHashGridCacheTracesItsLongerPathsIntoAFiniteBrighterImage) {
  const auto plane = [](float y) {
    const glm::vec3 a(-20.0f, y, 0.0f), b(20.0f, y, 0.0f), c(20.0f, y, 40.0f), d(-20.0f, y, 40.0f);
    return std::vector<Triangle>{{a, b, c}, {a, c, d}};
  };
  std::vector<Triangle> planes = plane(-0.5f);
  for (const Triangle& t : plane(0.5f)) planes.push_back(t);
  *tavik_path_tracer::kBounces.write() = 1;
  *tavik_radiance_cache::kBounceCount.write() = 3;
  double means[2] = {0.0, 0.0};
  for (const bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "with the cache" : "without the cache");
    *tavik_radiance_cache::kKeepCache.write() = cache;
    const std::optional<Image> image = render(planes, 204, kClip);
    ASSERT_TRUE(image.has_value());
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const glm::vec3 rgb = image->texel(x, y);
        ASSERT_TRUE(std::isfinite(rgb.r) && std::isfinite(rgb.g) && std::isfinite(rgb.b)) << x << ", " << y;
        means[cache ? 1 : 0] += rgb.r + rgb.g + rgb.b;
      }
    }
  }
  EXPECT_GT(means[0], 0.0) << "the planes emit";
  EXPECT_GT(means[1], means[0] * 1.05) << "the cache's longer paths gather more light";
}

}  // namespace
}  // namespace orsane_path_tracing_frame
