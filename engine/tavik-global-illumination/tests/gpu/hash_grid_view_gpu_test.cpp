// The hash-grid view on lavapipe (validation and synchronization checks on):
// a test kernel records one-vertex paths on a floor in one frame, the next
// frame's upkeep splats them into the slots of their unit cells, and the view
// of that frame, through a camera looking down at the floor, must show in
// every pixel the CPU mean of the vertices in the cell under the pixel
// (alpha 1), and zero with alpha 0 where no vertex fell or no surface is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <map>
#include <optional>

#include "hash_grid_splats.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_global_illumination/hash_grid_view.hpp"
#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_global_illumination {
namespace {

namespace api = tavik_render_backend_api;

constexpr std::uint32_t kHashGridViewSize = 64;
constexpr float kFloor = 0.5f;  // inside the cells of y = 0
const glm::vec3 kHashGridViewEye{0.3f, 3.0f, 3.1f};

using gpu_testing::Splat;

class HashGridViewGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    tavik_gpu_hash_grid::kCenterOffset.set(0.0F);
    tavik_gpu_hash_grid::kFreezeCenter.set(false);
    tavik_radiance_cache::kBounceCount.set(4);
    tavik_radiance_cache::kGridFloatA.set(1.0F);  // unit cells
  }
  void TearDown() override {
    tavik_radiance_cache::kGridFloatA.set(0.016F);
    GpuFrameTest::TearDown();
  }

  std::optional<glm::vec3> floor_at(std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5f) / kHashGridViewSize * 2.0f - 1.0f,
                        1.0f - (float(y) + 0.5f) / kHashGridViewSize * 2.0f};
    const glm::vec4 far = clip_to_world_ * glm::vec4(ndc, 0.5f, 1.0f);
    const glm::vec3 direction = glm::normalize(glm::vec3(far) / far.w - kHashGridViewEye);
    if (direction.y >= -1e-4f) return std::nullopt;
    return kHashGridViewEye + direction * ((kFloor - kHashGridViewEye.y) / direction.y);
  }

  glm::mat4 world_to_clip_ = tavik_camera::reversed_infinite_projection(60.0f, 1.0f, 0.05f) *
                             glm::lookAtLH(kHashGridViewEye, glm::vec3(0.3f, 1.6f, -2.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 clip_to_world_ = glm::inverse(world_to_clip_);
};

TEST_F(HashGridViewGpuTest, EveryPixelShowsTheMeanOfTheVerticesInItsSurfacesCell) {
  std::vector<Splat> splats;
  for (int x = -2; x <= 2; ++x) {
    for (int z = -3; z <= 0; ++z) {
      if ((x + z) % 3 == 0) continue;  // cells without a vertex
      const glm::vec3 centre{float(x) + 0.5f, kFloor, float(z) + 0.5f};
      splats.push_back({centre, glm::vec3(0.25f * float(x + 3), 0.5f * float(-z + 1), 1.0f)});
      // A second vertex in some cells: the view shows the mean.
      if (x == 1) splats.push_back({centre + glm::vec3(0.2f, 0.1f, -0.3f), glm::vec3(2.0f, 0.0f, 0.5f)});
    }
  }
  std::map<std::pair<int, int>, std::pair<glm::vec3, int>> cells;
  for (const Splat& s : splats) {
    auto& [sum, count] = cells[{int(std::floor(s.position.x)), int(std::floor(s.position.z))}];
    sum += s.radiance;
    ++count;
  }
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = kHashGridViewSize;
  desc.height = kHashGridViewSize;
  desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  const auto depth_texture = texture_from_texels("Depth Target", desc, [&](std::uint32_t x, std::uint32_t y) {
    std::vector<std::uint8_t> bytes(4, 0);
    if (const std::optional<glm::vec3> p = floor_at(x, y)) {
      const glm::vec4 clip = world_to_clip_ * glm::vec4(*p, 1.0f);
      const float depth = clip.z / clip.w;
      std::memcpy(bytes.data(), &depth, 4);
    }
    return bytes;
  });
  const auto diffuse_texture = texture_from_texels(
      "Diffuse result", desc, [](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>(4, 0); });
  const auto splat = gpu_testing::splat_pipeline(device());

  tavik_radiance_cache::RadianceCache cache(*store_, {1.0F, 256, 4, 1.0F, 8, 64});
  {
    rg::RenderGraph graph = new_graph();
    const tavik_radiance_cache::HashGridCache frame = cache.create_buffers(graph, shaders(), {}, 1);
    gpu_testing::record_splats(graph, frame, splat, splats);
    run(rg::compile(std::move(graph)));
  }
  rg::RenderGraph graph = new_graph();
  const tavik_radiance_cache::HashGridCache frame = cache.create_buffers(graph, shaders(), {}, 2);
  const rg::RenderGraphTexture depth = graph.import_texture(depth_texture);
  const rg::RenderGraphTexture diffuse = graph.import_texture(diffuse_texture);
  std::array<float, 16> matrix{};
  std::memcpy(matrix.data(), &clip_to_world_[0][0], sizeof(matrix));
  const rg::RenderGraphTexture view = visualize_hash_grid_cache(
      graph, shaders(), frame,
      {&depth, &diffuse, matrix, {kHashGridViewEye.x, kHashGridViewEye.y, kHashGridViewEye.z}});
  const std::uint64_t number = graph.enqueue_readback({}, std::span<const rg::RenderGraphTexture>(&view, 1));
  const std::optional<rg::ReadbackContents> contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value() && contents->textures.size() == 1);
  const auto bytes = contents->textures[0]->mapped_contents();
  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kHashGridViewSize);

  int shown = 0, empty = 0, sky = 0;
  for (std::uint32_t y = 0; y < kHashGridViewSize; ++y) {
    for (std::uint32_t x = 0; x < kHashGridViewSize; ++x) {
      std::array<std::uint16_t, 4> halves{};
      std::memcpy(halves.data(), bytes.data() + y * pitch + x * 8, 8);
      const glm::vec4 got{tavik_foundation::float_from_half(halves[0]), tavik_foundation::float_from_half(halves[1]),
                          tavik_foundation::float_from_half(halves[2]), tavik_foundation::float_from_half(halves[3])};
      const std::optional<glm::vec3> p = floor_at(x, y);
      glm::vec4 expected{0.0f};
      if (p) {
        // Within a hair of a cell's edge the GPU may round to either cell.
        const glm::vec2 f = glm::fract(glm::vec2(p->x, p->z));
        if (glm::any(glm::lessThan(glm::min(f, 1.0f - f), glm::vec2(1e-3f)))) continue;
        const auto cell = cells.find({int(std::floor(p->x)), int(std::floor(p->z))});
        if (cell != cells.end()) expected = glm::vec4(cell->second.first / float(cell->second.second), 1.0f);
      }
      ++(!p ? sky : expected.a > 0.0f ? shown : empty);
      // The slot's fixed point of 1/256 and the half float of the view.
      const glm::vec4 tolerance = glm::vec4(1.0f / 256.0f) + glm::abs(expected) * (1.0f / 512.0f);
      EXPECT_TRUE(glm::all(glm::lessThanEqual(glm::abs(got - expected), tolerance)))
          << x << ", " << y << ": got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), expected ("
          << expected.r << ", " << expected.g << ", " << expected.b << ", " << expected.a << ")";
    }
  }
  EXPECT_GT(shown, 100);
  EXPECT_GT(empty, 100);
  EXPECT_GT(sky, 20);
}

}  // namespace
}  // namespace tavik_global_illumination
