// Depth of field on lavapipe (validation and synchronization checks on): a
// scene at the focus distance comes out as it went in, and a vertical edge far
// behind it is spread over several pixels on both sides while the image keeps
// its total brightness.
#include "tavik_depth_of_field/depth_of_field.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_depth_of_field {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;
constexpr float kNear = 0.1f;

// A camera block whose clip-to-view matrix turns a reversed depth d into the
// distance kNear / d, as the infinite projection stores it.
DofCamera reversed_depth_camera() {
  DofCamera camera;
  const float columns[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, kNear, 0};
  std::memcpy(camera.matrices.data(), columns, sizeof(columns));
  return camera;
}

class DepthOfFieldGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The green channel of the composite of an edge image (dark left of x = 32,
  // bright right) whose every texel lies at `distance`.
  std::vector<float> composite_green(float distance, float focus) {
    api::TextureCreateDesc color_desc;
    color_desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    color_desc.width = kSize;
    color_desc.height = kSize;
    const auto color = texture_from_texels("DOF colour", color_desc, [](std::uint32_t x, std::uint32_t y) {
      const float v = x < 32 ? 0.125f : 1.0f + static_cast<float>(y % 4) * 0.25f;
      std::vector<std::uint8_t> bytes(8);
      for (int c = 0; c < 4; ++c) {
        const _Float16 half = static_cast<_Float16>(c < 3 ? v : 1.0f);
        std::memcpy(&bytes[c * 2], &half, 2);
      }
      return bytes;
    });
    api::TextureCreateDesc depth_desc = color_desc;
    depth_desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
    const float depth_value = kNear / distance;
    const auto depth = texture_from_texels("DOF depth", depth_desc, [&](std::uint32_t, std::uint32_t) {
      std::vector<std::uint8_t> bytes(4);
      std::memcpy(bytes.data(), &depth_value, 4);
      return bytes;
    });

    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture color_in = graph.import_texture(color);
    const rg::RenderGraphTexture depth_in = graph.import_texture(depth);
    const rg::RenderGraphTexture composite = DepthOfField::render(
        graph, shaders(),
        {depth_in, color_in, DepthOfField::parameters(50.0f, focus, 1.4f, kSensorSize), reversed_depth_camera()});
    const rg::RenderGraphBuffer copy =
        graph.create_buffer("DOF test copy", composite.desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph, "DOF test copy").copy_texture_to_buffer(composite, copy);
    const std::uint64_t number = graph.enqueue_readback(std::span(&copy, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<float> green;
    if (!contents) return green;
    const std::span<const std::byte> bytes = contents->buffers.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R11g11b10Ufloat.aligned_row_pitch(kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        std::uint32_t word;
        std::memcpy(&word, bytes.data() + y * pitch + x * 4, 4);
        green.push_back(unpack_r11g11b10(word)[1]);
      }
    }
    return green;
  }
};

float source_green(std::uint32_t x, std::uint32_t y) { return x < 32 ? 0.125f : 1.0f + (y % 4) * 0.25f; }

TEST_F(DepthOfFieldGpuTest, InFocusSceneIsUnchanged) {
  const std::vector<float> green = composite_green(2.0f, 2.0f);
  ASSERT_EQ(green.size(), std::size_t{kSize} * kSize);
  std::size_t failures = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const float expected = source_green(x, y);
      if (std::abs(green[y * kSize + x] - expected) > expected / 32.0f && failures++ < 5) {
        ADD_FAILURE() << "(" << x << ", " << y << "): " << green[y * kSize + x] << " != " << expected;
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

TEST_F(DepthOfFieldGpuTest, BackgroundFarBehindTheFocusIsSpreadAcrossTheEdge) {
  // Focused at 0.5 m, the scene at 50 m: a circle of many half-resolution pixels.
  const std::vector<float> green = composite_green(50.0f, 0.5f);
  ASSERT_EQ(green.size(), std::size_t{kSize} * kSize);
  for (const std::uint32_t y : {20u, 33u}) {
    const auto at = [&](std::uint32_t x) { return green[y * kSize + x]; };
    // The dark side brightens towards the edge and the bright side darkens,
    // several pixels away on each side, where a sharp image is flat.
    EXPECT_GT(at(29), 0.125f * 1.5f) << y;
    EXPECT_LT(at(34), 1.0f) << y;
    EXPECT_LT(at(24), at(29)) << y;
    // Far from the edge the image keeps its values.
    EXPECT_NEAR(at(2), 0.125f, 0.125f / 16.0f) << y;
  }
  // The blur moves light about but keeps the image's total.
  double source = 0.0, blurred = 0.0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      source += source_green(x, y);
      blurred += green[y * kSize + x];
    }
  }
  EXPECT_NEAR(blurred, source, source * 0.05);
}

}  // namespace
}  // namespace tavik_depth_of_field
