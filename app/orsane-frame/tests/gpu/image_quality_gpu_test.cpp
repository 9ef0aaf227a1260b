// The image-quality measurement of an upscaled frame on lavapipe (validation
// and synchronization checks on): its (FLIP, SSIM) sample equals the metrics
// of the reference against the centre rectangle cut out on the CPU, an exact
// reference scores a perfect pair, and samples come back in frame order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <tavik_render_graph/testing/gpu_frames.hpp>

#include "orsane_frame/image_quality.hpp"

namespace orsane_frame {
namespace {

namespace rg = tavik_render_graph;
namespace api = rg::gpu_testing::api;
namespace im = tavik_image_metrics;

constexpr std::uint32_t kWidth = 128;
constexpr std::uint32_t kHeight = 64;

using Rgba8 = std::array<std::uint8_t, 4>;
struct Image {
  // Texels are stored row by row without padding, and at() does no bounds check: x must stay below
  // width, or it reads from the next row.
  std::uint32_t width = 0, height = 0;
  std::vector<Rgba8> texels{};
  const Rgba8& at(std::uint32_t x, std::uint32_t y) const { return texels[y * width + x]; }
};

// Smooth shading with a hard stripe, so that a shifted rectangle differs.
Image upscaled_frame() {
  Image image{kWidth, kHeight, std::vector<Rgba8>(kWidth * kHeight)};
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      // r stays between 0.1 and 0.9, so r * 255 fits a byte, and y * 4 reaches at most 63 * 4 =
      // 252. A change to kHeight beyond 64 would make the green channel wrap.
      const double r = 0.5 + 0.4 * std::sin(x * 0.3) * std::cos(y * 0.2);
      // The stripe repeats every 9 texels along x, 4 bright and 5 dark, and moves by 2 per row, so
      // a shift along either axis changes it.
      const std::uint8_t stripe = (x + 2 * y) % 9 < 4 ? 220 : 30;
      image.texels[y * kWidth + x] = {static_cast<std::uint8_t>(r * 255), static_cast<std::uint8_t>(y * 4), stripe,
                                      255};
    }
  }
  return image;
}

Image cut(const Image& image, const ReferenceRect& rect) {
  // The rectangle must lie inside the image. The texels start empty and are appended row by row,
  // which gives the layout that at() expects.
  Image out{rect.width, rect.height, {}};
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    for (std::uint32_t x = 0; x < rect.width; ++x) out.texels.push_back(image.at(rect.origin_x + x, rect.origin_y + y));
  }
  return out;
}

Image with_noise(Image image, unsigned seed) {
  // A fixed seed gives the same noise on every run with the same standard library. The image is
  // taken by value, so the caller's copy stays exact.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 25.0);
  for (Rgba8& texel : image.texels) {
    // Alpha is left at 255. The clamp comes before the cast, because converting a double outside
    // the byte's range is undefined.
    for (std::size_t c = 0; c < 3; ++c)
      texel[c] = static_cast<std::uint8_t>(std::clamp(texel[c] + noise(rng), 0.0, 255.0));
  }
  return image;
}

class ImageQualityGpu : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The lambda hands texture_from_texels the four bytes of one texel, so width and height must
  // match the image or at() would read outside it.
  std::shared_ptr<api::Texture> upload(const char* name, const Image& image) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
    desc.width = image.width;
    desc.height = image.height;
    return texture_from_texels(name, desc, [&](std::uint32_t x, std::uint32_t y) {
      const Rgba8& t = image.at(x, y);
      return std::vector<std::uint8_t>(t.begin(), t.end());
    });
  }

  // One frame's measurement, executed; its read-back joins `samples`.
  void measure(const Image& upscaled, const Image& reference, const ReferenceRect& rect, ImageQualitySamples& samples) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture output = graph.import_texture(upload("upscaled", upscaled));
    const rg::RenderGraphTexture rect_texture = graph.import_texture(upload("reference rect", reference));
    auto passes = measure_image_quality(device(), graph, shaders(), output, rect_texture, rect);
    // A failed ASSERT leaves only this helper, not the calling test. The sample is then not
    // pushed, and the test notices through its pending count.
    ASSERT_TRUE(passes.has_value()) << passes.error();
    EXPECT_EQ(passes->crop.desc.width, rect.width);
    EXPECT_EQ(passes->flip_colors.desc.height, rect.height);
    // The read-back is registered before the frame runs; the order of these calls is the order in
    // which the samples later come out.
    samples.push_pending(passes->readback);
    run(rg::compile(std::move(graph)));
  }

  std::vector<std::pair<float, float>> collect(ImageQualitySamples& samples) {
    rg::RenderGraph graph = new_graph();
    // collect moves the finished read-backs out of the graph's store and into the samples. The
    // graph itself has no passes to run, so its store is returned to the fixture directly.
    samples.collect(graph);
    store_.emplace(std::move(graph.store()));
    return samples.take();
  }

  // The metrics of `reference` against `target` called directly, condensed as a sample is.
  std::pair<float, float> direct_sample(const Image& reference, const Image& target, std::uint32_t display_width) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture r = graph.import_texture(upload("direct reference", reference));
    const rg::RenderGraphTexture t = graph.import_texture(upload("direct target", target));
    // The display width is that of the whole frame, not of the cut-out rectangle. The caller
    // passes kWidth, and another value here would break the exact comparison with the measured
    // sample.
    auto flip = im::ImageMetrics::flip(device(), graph, shaders(), r, t, {0.7F, display_width, 0.7F}, true);
    auto ssim = im::ImageMetrics::ssim(device(), graph, shaders(), r, t, {0.01F, 0.03F}, true);
    EXPECT_TRUE(flip && ssim);
    // A function that returns a value cannot use ASSERT, so a failure is recorded by the EXPECT
    // above and a pair of zeros is returned.
    if (!flip || !ssim) return {};
    // The order here fixes the indices used below: buffer 0 is the FLIP histogram, 100 counts of 4
    // bytes and so 400 bytes, and buffer 1 is the single SSIM mean.
    const rg::RenderGraphBuffer buffers[] = {im::ImageMetrics::error_histogram(graph, shaders(), *flip, 2, 2, 100),
                                             im::ImageMetrics::mean_error(graph, shaders(), *ssim, 2, 2)};
    const std::uint64_t number = graph.enqueue_readback(buffers, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents) return {};
    std::vector<std::uint32_t> counts(100);
    std::memcpy(counts.data(), contents->buffers[0]->mapped_contents().data(), 400);
    float mean = 0;
    std::memcpy(&mean, contents->buffers[1]->mapped_contents().data(), 4);
    // The median is read from the histogram, whose 100 bins span errors from 0 to 1, so it is
    // condensed from counts and not from single texels.
    return {im::ImageMetrics::weighted_median(counts, 0.0F, 1.0F), mean};
  }
};

TEST_F(ImageQualityGpu, ASampleIsTheFlipMedianAndSsimMeanOfTheCentreRectangleAgainstTheReference) {
  const ReferenceRect rect = reference_rect(kWidth, kHeight, kDefaultCropDivisor);
  // The fields are divisor, width, height and origin: 128 / 4 = 32, 64 / 4 = 16, (128 - 32) / 2 =
  // 48 and (64 - 16) / 2 = 24.
  ASSERT_EQ(rect, (ReferenceRect{4, 32, 16, 48, 24}));
  const Image frame = upscaled_frame();
  const Image centre = cut(frame, rect);
  const Image noisy = with_noise(centre, 7);

  ImageQualitySamples samples;
  // The two references score far apart, so samples that came back in the wrong order would fail
  // the checks below.
  measure(frame, noisy, rect, samples);
  measure(frame, centre, rect, samples);
  EXPECT_EQ(samples.pending_count(), 2U);
  const std::vector<std::pair<float, float>> taken = collect(samples);
  EXPECT_EQ(samples.pending_count(), 0U);
  ASSERT_EQ(taken.size(), 2U);

  // The noisy reference: exactly what the metrics give for the CPU's cut.
  const std::pair<float, float> expected = direct_sample(noisy, centre, kWidth);
  // Both sides run the same metrics on the same texels, so the floats are compared exactly. A crop
  // that altered or moved a texel would show here.
  EXPECT_EQ(taken[0], expected);
  EXPECT_GT(taken[0].first, 0.05F) << "FLIP of a noisy reference";
  EXPECT_LT(taken[0].second, 0.9F) << "SSIM of a noisy reference";
  // The exact reference, measured second: no FLIP error, perfect SSIM.
  EXPECT_LT(taken[1].first, 0.01F);
  EXPECT_NEAR(taken[1].second, 1.0F, 1e-3F);
  EXPECT_TRUE(samples.take().empty()) << "taken samples are handed out once";

  // A rectangle one texel off the centre is a different image.
  const std::pair<float, float> shifted = direct_sample(centre, cut(frame, {4, 32, 16, 49, 24}), kWidth);
  // This shows that the pattern is sensitive enough: with the origin at 49 instead of 48 the error
  // is already above 0.05, so an off-by-one crop could not pass as exact.
  EXPECT_GT(shifted.first, 0.05F);
}

TEST_F(ImageQualityGpu, AReferenceOfAnotherSizeIsRefusedAndAddsNothing) {
  const ReferenceRect rect = reference_rect(kWidth, kHeight, kDefaultCropDivisor);
  const Image frame = upscaled_frame();
  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture output = graph.import_texture(upload("upscaled", frame));
  // The divisor is the same but the cut is 16x16 from the top left corner, while the crop is
  // 32x16, so only the width disagrees.
  const rg::RenderGraphTexture wrong = graph.import_texture(upload("reference rect", cut(frame, {4, 16, 16, 0, 0})));
  auto passes = measure_image_quality(device(), graph, shaders(), output, wrong, rect);
  ASSERT_FALSE(passes.has_value());
  EXPECT_EQ(passes.error(), "The reference rectangle is 16x16, the crop 32x16");
  // The sizes must be checked before the first pass is added; otherwise the refused call would
  // leave half a measurement in the caller's graph.
  EXPECT_TRUE(graph.passes().empty());
  store_.emplace(std::move(graph.store()));
}

}  // namespace
}  // namespace orsane_frame
