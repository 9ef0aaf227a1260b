// The post pass on lavapipe (validation and synchronization checks on): a
// 320×180 grey ramp of scene values through the default chain stays neutral
// and rises monotonically, and equals a CPU model of the same chain (neutral
// tone curve, vibrance, the built-in ACES sRGB output transform) — exactly up to the float output's
// precision, and within the dither's reach in 8 bits.
#include "tavik_post/post.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_post/color_management.hpp"
#include "tavik_post/post_editor.hpp"
#include "tavik_post/testing/post_reference.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_post {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr float kExposure = 0.8f;

// Scene grey of column x: 0 to 4, beyond the tone curve's shoulder.
float ramp(std::uint32_t x) { return static_cast<float>(static_cast<_Float16>(4.0f * x / (kWidth - 1))); }

// The default chain for a grey, whose channels the output transform keeps equal.
float cpu_chain(float grey) { return testing::default_post_chain({grey, grey, grey}, kExposure)[1]; }

testing::Rgb grey_ramp(std::uint32_t x, std::uint32_t) { return {ramp(x), ramp(x), ramp(x)}; }

// Red rises along x, green falls, blue rises along y: every channel apart, values held by half floats.
testing::Rgb color_ramp(std::uint32_t x, std::uint32_t y) {
  return {ramp(x), 0.5f * ramp(kWidth - 1 - x), static_cast<float>(static_cast<_Float16>(2.0f * y / (kHeight - 1)))};
}

class PostGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The post target's texels, four floats each, for the scene colours `scene(x, y)`.
  std::vector<std::array<float, 4>> run_post(
      api::TextureFormat output, const std::shared_ptr<api::Texture>& grading_cube = nullptr,
      const std::function<testing::Rgb(std::uint32_t, std::uint32_t)>& scene = grey_ramp) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kWidth;
    desc.height = kHeight;
    const auto image = texture_from_texels("Grey ramp", desc, [&](std::uint32_t x, std::uint32_t y) {
      const testing::Rgb color = scene(x, y);
      const _Float16 one = static_cast<_Float16>(1.0f);
      std::vector<std::uint8_t> bytes(8);
      for (int c = 0; c < 3; ++c) {
        const _Float16 value = static_cast<_Float16>(color[c]);
        std::memcpy(&bytes[c * 2], &value, 2);
      }
      std::memcpy(&bytes[6], &one, 2);
      return bytes;
    });
    colors.update(device(), tavik_color_space::DisplayColorSpace::Srgb);
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture color = graph.import_texture(image);
    auto resources = colors.display_adjustment_buffer(graph);
    if (grading_cube) {
      resources.grading =
          tavik_color_grading::GradingCube{graph.import_texture(grading_cube), grading_cube->desc().width};
    }
    const rg::RenderGraphTexture target =
        post::Post::render(graph, shaders(), {color, nullptr, nullptr, 1.0f, kExposure}, output, resources);
    const rg::RenderGraphBuffer copy =
        graph.create_buffer("Post test copy", target.desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Post test copy").copy_texture_to_buffer(target, copy);
    const std::uint64_t number = graph.enqueue_readback(std::span(&copy, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<std::array<float, 4>> texels;
    if (!contents) return texels;
    const std::span<const std::byte> bytes = contents->buffers.at(0)->mapped_contents();
    const std::uint64_t pitch = output.aligned_row_pitch(kWidth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::array<float, 4> texel{};
        const std::byte* at = bytes.data() + y * pitch;
        for (int c = 0; c < 4; ++c) {
          if (output == api::TextureFormat::R8g8b8a8Unorm) {
            texel[c] = std::to_integer<std::uint8_t>(at[x * 4 + c]) / 255.0f;
          } else {
            _Float16 half;
            std::memcpy(&half, at + x * 8 + c * 2, 2);
            texel[c] = static_cast<float>(half);
          }
        }
        texels.push_back(texel);
      }
    }
    return texels;
  }

  color_management::ColorManagement colors{device()};
};

TEST_F(PostGpuTest, FloatOutputOfAGreyRampIsNeutralMonotonicAndTheCpuChain) {
  const auto texels = run_post(api::TextureFormat::R16g16b16a16Sfloat);
  ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight);
  std::size_t failures = 0;
  for (std::uint32_t y = 0; y < kHeight; y += 7) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const auto& t = texels[y * kWidth + x];
      const float expected = cpu_chain(ramp(x));
      const bool neutral = std::abs(t[0] - t[1]) <= 2e-3f && std::abs(t[2] - t[1]) <= 2e-3f;
      const bool matches = std::abs(t[1] - expected) <= 2e-3f;
      const bool rises = x == 0 || t[1] >= texels[y * kWidth + x - 1][1];
      if ((!neutral || !matches || !rises) && failures++ < 5) {
        ADD_FAILURE() << "(" << x << ", " << y << "): " << t[0] << " " << t[1] << " " << t[2] << ", expected "
                      << expected;
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  // The ramp spans the curve: black at its start; at its end scene value 3.2,
  // which the ACES output transform shows above 0.8.
  EXPECT_EQ(texels[0][1], 0.0f);
  EXPECT_GT(texels[kWidth - 1][1], 0.8f);
}

TEST_F(PostGpuTest, ASurfaceLitFarAboveWhiteReachesWhiteAndMiddleGreyStaysBelow) {
  // Left half middle grey, right half 200 times brighter: the chain's one tone
  // scale must bring the bright half to the display's white (a second curve
  // ahead of the output transform held every frame at 207 of 255), with and
  // without a grading cube, as the shipped preset grades (an identity cube,
  // which clipped its input at 1, held it there too).
  tavik_color_grading_streamer::ColorCubeAsset identity{"identity", 2, {}};
  for (std::uint32_t i = 0; i < 8; ++i) {
    identity.data.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 1.0f});
  }
  tavik_asset_streamer::LoadSettings settings;
  settings.resources = std::shared_ptr<api::DeviceResources>(std::shared_ptr<void>(), &device());
  auto cube = tavik_color_grading_streamer::create_color_cube(identity, settings);
  ASSERT_TRUE(cube.has_value()) << cube.error();
  for (const bool graded : {false, true}) {
    SCOPED_TRACE(graded ? "through an identity grading cube" : "ungraded");
    post_editor::kEnableColorGrading.set(graded);
    const auto texels = run_post(api::TextureFormat::R8g8b8a8Unorm, graded ? cube->texture : nullptr,
                                 [](std::uint32_t x, std::uint32_t) {
                                   const float v = x < kWidth / 2 ? 0.18f : 36.0f;
                                   return testing::Rgb{v, v, v};
                                 });
    post_editor::kEnableColorGrading.set(false);
    ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight);
    std::size_t bright = 0, white = 0, grey_wrong = 0;
    const float grey = cpu_chain(0.18f) * 255.0f;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const float code = texels[y * kWidth + x][1] * 255.0f;
        if (x < kWidth / 2) {
          grey_wrong += std::abs(code - grey) > 1.51f ? 1 : 0;
        } else {
          ++bright;
          white += code >= 254.5f ? 1 : 0;
        }
      }
    }
    EXPECT_LT(grey, 200.0f) << "middle grey is not pushed to white";
    EXPECT_EQ(grey_wrong, 0u) << "middle grey shows at " << grey;
    // The dither may take a code of white down by one; most texels stay at 255.
    EXPECT_GT(white, bright * 3 / 4) << white << " of " << bright << " bright texels at 255";
  }
}

TEST_F(PostGpuTest, EightBitOutputIsDitheredAroundTheCpuChain) {
  const auto texels = run_post(api::TextureFormat::R8g8b8a8Unorm);
  ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight);
  double previous_mean = -1.0;
  std::size_t failures = 0;
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    const float expected = cpu_chain(ramp(x)) * 255.0f;
    double sum = 0.0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      const auto& t = texels[y * kWidth + x];
      // One dither value for all three channels keeps greys grey.
      if ((std::abs(t[0] - t[1]) * 255.0f > 1.01f || std::abs(t[2] - t[1]) * 255.0f > 1.01f ||
           std::abs(t[1] * 255.0f - expected) > 1.51f) &&
          failures++ < 5) {
        ADD_FAILURE() << "(" << x << ", " << y << "): " << t[0] * 255 << " " << t[1] * 255 << " " << t[2] * 255
                      << ", expected " << expected;
      }
      sum += t[1] * 255.0;
    }
    const double mean = sum / kHeight;
    EXPECT_NEAR(mean, expected, 0.5) << "column " << x;
    EXPECT_GE(mean, previous_mean - 0.15) << "column " << x;
    previous_mean = mean;
  }
  EXPECT_EQ(failures, 0u);
}

TEST_F(PostGpuTest, AGradingCubeGradesTheRampAsTheCpuLookup) {
  const tavik_color_grading_streamer::ColorCubeAsset cube = testing::mixing_cube();
  tavik_asset_streamer::LoadSettings settings;
  settings.resources = std::shared_ptr<api::DeviceResources>(std::shared_ptr<void>(), &device());
  auto texture = tavik_color_grading_streamer::create_color_cube(cube, settings);
  ASSERT_TRUE(texture.has_value()) << texture.error();
  post_editor::kEnableColorGrading.set(true);
  const auto texels = run_post(api::TextureFormat::R16g16b16a16Sfloat, texture->texture, color_ramp);
  post_editor::kEnableColorGrading.set(false);
  ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight);
  std::size_t failures = 0;
  double ungraded_distance = 0.0;
  for (std::uint32_t y = 0; y < kHeight; y += 7) {
    for (std::uint32_t x = 0; x < kWidth; x += 3) {
      const testing::Rgb expected = testing::default_post_chain(
          color_ramp(x, y), kExposure, [&](const testing::Rgb& c) { return testing::trilinear_lookup(cube, c); });
      const testing::Rgb ungraded = testing::default_post_chain(color_ramp(x, y), kExposure);
      const auto& t = texels[y * kWidth + x];
      for (int c = 0; c < 3; ++c) {
        ungraded_distance = std::max(ungraded_distance, double{std::abs(t[c] - ungraded[c])});
        if (std::abs(t[c] - expected[c]) > 2e-3f + 2e-3f * std::abs(expected[c]) && failures++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << t[c] << ", expected " << expected[c];
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(ungraded_distance, 0.05) << "the cube changes the frame";
}

// A cube that lifts blue by 0.03 and halves red, everywhere: a look made on
// display values. Graded after the output transform, black shows its lift as
// it names it, 0.03 of the display (7.7 of 255), not as scene light that the
// transform shows at 20 of 255; and white's red halves, not a value beyond it.
TEST_F(PostGpuTest, AGradingCubeGradesDisplayValues) {
  tavik_color_grading_streamer::ColorCubeAsset lift{"lift", 2, {}};
  for (std::uint32_t i = 0; i < 8; ++i) {
    lift.data.push_back({0.5f * float(i & 1), float((i >> 1) & 1), std::min(float((i >> 2) & 1) + 0.03f, 1.0f), 1.0f});
  }
  tavik_asset_streamer::LoadSettings settings;
  settings.resources = std::shared_ptr<api::DeviceResources>(std::shared_ptr<void>(), &device());
  auto cube = tavik_color_grading_streamer::create_color_cube(lift, settings);
  ASSERT_TRUE(cube.has_value()) << cube.error();
  post_editor::kEnableColorGrading.set(true);
  const auto texels =
      run_post(api::TextureFormat::R16g16b16a16Sfloat, cube->texture, [](std::uint32_t x, std::uint32_t) {
        const float v = x < kWidth / 2 ? 0.0f : 40.0f;
        return testing::Rgb{v, v, v};
      });
  post_editor::kEnableColorGrading.set(false);
  ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight);
  const auto& black = texels[kWidth / 4];
  EXPECT_NEAR(black[0], 0.0f, 1e-3f);
  EXPECT_NEAR(black[1], 0.0f, 1e-3f);
  EXPECT_NEAR(black[2], 0.03f, 1e-3f);
  const auto& white = texels[kWidth * 3 / 4];
  ASSERT_GT(testing::default_post_chain({40.0f, 40.0f, 40.0f}, kExposure)[1], 0.999f) << "the bright half is white";
  EXPECT_NEAR(white[0], 0.5f, 2e-3f);
  EXPECT_NEAR(white[1], 1.0f, 2e-3f);
  EXPECT_NEAR(white[2], 1.0f, 2e-3f);
}

}  // namespace
}  // namespace tavik_post
