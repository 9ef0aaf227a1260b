// The occlusion kernels on lavapipe (validation and synchronization checks
// on), over a depth and normal image made on the CPU: a plane facing the
// camera is unoccluded everywhere, a valley (two planes meeting at 90°, open
// towards the camera) is occluded along its crease and not far from it, and
// the temporal pass finds last frame's result from the second frame on.
#include "tavik_gtao/gtao.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <glm/matrix.hpp>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_gtao {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;
constexpr float kNear = 0.1F;

// Left-handed, 90° field of view, reversed depth without far plane: depth = near / z.
glm::mat4 view_to_clip() {
  glm::mat4 m(0.0F);
  m[0][0] = 1.0F;
  m[1][1] = 1.0F;
  m[2][3] = 1.0F;
  m[3][2] = kNear;
  return m;
}

// The view distance and the world normal (facing the camera) a pixel's ray
// meets, from the ray's slopes x / z and y / z.
using Surface = std::function<std::pair<float, glm::vec3>(float, float)>;

std::pair<float, glm::vec3> flat_plane(float, float) { return {5.0F, {0, 0, -1}}; }

// z = 8 − |x|: the crease runs down the middle of the image, farthest away.
std::pair<float, glm::vec3> valley(float a, float) {
  const float z = 8.0F / (1.0F + std::fabs(a));
  const float side = a < 0.0F ? -1.0F : 1.0F;
  return {z, glm::normalize(glm::vec3(-side, 0.0F, -1.0F))};
}

class GtaoGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    kResolution.set(ResolutionScale::HalfRes);
    kRadius.set(0.7F);
    GpuFrameTest::TearDown();
  }

  std::shared_ptr<api::Texture> half4(const char* name, const std::function<glm::vec4(float, float)>& value) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.width = kSize;
    desc.height = kSize;
    return texture_from_texels(name, desc, [&](std::uint32_t x, std::uint32_t y) {
      // Row 0 is the top of the image.
      const float a = (static_cast<float>(x) + 0.5F) / kSize * 2.0F - 1.0F;
      const float b = 1.0F - (static_cast<float>(y) + 0.5F) / kSize * 2.0F;
      const glm::vec4 v = value(a, b);
      std::vector<std::uint8_t> bytes(8);
      for (int c = 0; c < 4; ++c) {
        const _Float16 half = static_cast<_Float16>(v[c]);
        std::memcpy(&bytes[c * 2], &half, 2);
      }
      return bytes;
    });
  }

  struct Frame {
    std::size_t intermediates = 0;
    std::uint32_t width = 0;
    std::vector<float> ao;
  };
  Frame frame(const Surface& surface) {
    const auto depth =
        half4("Gtao depth", [&](float a, float b) { return glm::vec4(kNear / surface(a, b).first, 0, 0, 1); });
    const auto normals = half4("Gtao normals", [&](float a, float b) { return glm::vec4(surface(a, b).second, 0); });
    rg::RenderGraph graph = new_graph();
    if (!gtao_) gtao_.emplace(graph.store());
    const rg::RenderGraphTexture d = graph.import_texture(depth);
    const rg::RenderGraphTexture n = graph.import_texture(normals);
    const glm::mat4 projection = view_to_clip();
    const CameraMatrices camera{glm::inverse(projection), projection, glm::mat4(1.0F), glm::mat4(1.0F)};
    auto output = gtao_->render(graph, shaders(), {d, n, d, camera});
    Frame result;
    if (!output) {
      ADD_FAILURE() << output.error();
      return result;
    }
    result.intermediates = output->intermediates.size();
    result.width = output->ao.desc.width;
    const std::uint32_t height = output->ao.desc.height;
    const std::uint64_t number = graph.enqueue_readback({}, std::span(&output->ao, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents) return result;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16Sfloat.aligned_row_pitch(result.width);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < result.width; ++x) {
        _Float16 half;
        std::memcpy(&half, bytes.data() + y * pitch + x * 2, 2);
        result.ao.push_back(static_cast<float>(half));
      }
    }
    return result;
  }

  std::optional<Gtao> gtao_;
};

TEST_F(GtaoGpuTest, AFlatPlaneIsUnoccludedAndAValleyIsOccludedAlongItsCrease) {
  kRadius.set(2.0F);
  for (const ResolutionScale scale : {ResolutionScale::FullRes, ResolutionScale::HalfRes}) {
    kResolution.set(scale);
    gtao_.reset();
    const Frame flat = frame(flat_plane);
    const std::uint32_t width = kSize >> static_cast<std::uint32_t>(scale);
    ASSERT_EQ(flat.ao.size(), std::size_t{width} * width);
    EXPECT_EQ(flat.intermediates, 2u);
    EXPECT_GE(*std::min_element(flat.ao.begin(), flat.ao.end()), 0.99F) << static_cast<int>(scale);

    gtao_.reset();
    const Frame creased = frame(valley);
    ASSERT_EQ(creased.ao.size(), std::size_t{width} * width);
    // Mean occlusion of the columns next to the crease and of the outermost ones.
    const auto column_mean = [&](std::uint32_t x) {
      float sum = 0.0F;
      for (std::uint32_t y = 0; y < width; ++y) sum += creased.ao[y * width + x];
      return sum / static_cast<float>(width);
    };
    const float at_crease = (column_mean(width / 2 - 1) + column_mean(width / 2)) / 2.0F;
    const float at_edges = (column_mean(0) + column_mean(width - 1)) / 2.0F;
    EXPECT_LT(at_crease, 0.9F) << static_cast<int>(scale);
    EXPECT_GT(at_edges, 0.97F) << static_cast<int>(scale);
    for (const float value : creased.ao) {
      EXPECT_GE(value, 0.0F);
      EXPECT_LE(value, 1.0F);
    }
  }
}

TEST_F(GtaoGpuTest, TheTemporalPassBlendsWithLastFramesResultFromTheSecondFrame) {
  kResolution.set(ResolutionScale::FullRes);
  kRadius.set(2.0F);
  const Frame first = frame(valley);
  EXPECT_EQ(first.intermediates, 2u);
  const Frame second = frame(valley);
  EXPECT_EQ(second.intermediates, 3u);
  // The same input every frame: the blend keeps the result.
  ASSERT_EQ(first.ao.size(), second.ao.size());
  for (std::size_t i = 0; i < first.ao.size(); ++i) ASSERT_NEAR(second.ao[i], first.ao[i], 0.1F) << i;
  // Then a flat plane: 0.2 of it over the valley's history.
  const Frame third = frame(flat_plane);
  for (std::size_t i = 0; i < third.ao.size(); ++i) {
    ASSERT_NEAR(third.ao[i], 0.8F * second.ao[i] + 0.2F, 2e-3F) << i;
  }
}

}  // namespace
}  // namespace tavik_gtao
