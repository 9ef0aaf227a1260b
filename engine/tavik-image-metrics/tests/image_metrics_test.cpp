// The CPU side of the image metrics: viewing conditions, FLIP's kernel tables,
// the weighted median, the colour maps, and what the GPU operations declare
// in a recording graph (reduction buffers, refused sizes, histogram bounds).
// The GPU results are checked against Python references in tests/gpu.
#include "tavik_image_metrics/image_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_image_metrics {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TEST(FlipViewingConditionsTest, PixelsPerDegreeOfTheBenchmarksDisplays) {
  // The benchmark's formula is distance × pixels ÷ width × π/180. Both lengths are 0.7 here and
  // cancel, which leaves 3840 × 0.0174533 = 67.02.
  EXPECT_NEAR((FlipViewingConditions{0.7f, 3840, 0.7f}.pixels_per_degree()), 67.02f, 0.005f);
  // Half the pixels over the same width gives half the density, 33.51.
  EXPECT_NEAR((FlipViewingConditions{0.7f, 1920, 0.7f}.pixels_per_degree()), 33.51f, 0.005f);
}

// Checks table lengths and sums at two densities. The sums matter because a filter whose weights
// do not add up to one would brighten or darken a flat image, and the error computed from it would
// shift with the viewing distance.
TEST(FlipKernels, TapCountsAndNormalisationPerPixelsPerDegree) {
  const struct {
    float ppd;
    std::uint32_t color_taps, feature_taps;
  } cases[] = {{67.02f, 21, 19}, {33.51f, 11, 11}};
  // The feature taps follow from a standard deviation of 0.041 × ppd and a radius of three
  // deviations. At 67.02 that is 3 × 2.748 = 8.24, rounded up to 9 taps on each side plus the
  // centre, so 19. At 33.51 it is 4.12, rounded up to 5, so 11.
  for (const auto& c : cases) {
    const FlipColorKernels color = flip_kernel_generator::color_kernels(c.ppd);
    const FlipFeatureKernel feature = flip_kernel_generator::feature_kernel(c.ppd);
    EXPECT_EQ(color.taps, c.color_taps) << c.ppd;
    ASSERT_EQ(color.ycx.size(), c.color_taps);
    ASSERT_EQ(color.cz.size(), c.color_taps);
    EXPECT_EQ(feature.taps, c.feature_taps) << c.ppd;
    ASSERT_EQ(feature.weights.size(), c.feature_taps);
    // Slots 0 and 1 total the two columns of ycx, slots 2 and 3 the two columns of cz.
    double sums[4] = {0, 0, 0, 0};
    for (std::uint32_t i = 0; i < color.taps; ++i) {
      sums[0] += color.ycx[i][0];
      sums[1] += color.ycx[i][1];
      sums[2] += color.cz[i][0];
      sums[3] += color.cz[i][1];
    }
    EXPECT_NEAR(sums[0], 1.0, 1e-5);
    EXPECT_NEAR(sums[1], 1.0, 1e-5);
    // The cz filter is a sum of two Gaussians, each applied horizontally and then vertically. A
    // pass pair contributes the square of its one-dimensional sum, so it is the two squares
    // together that must make 1, not either column alone.
    EXPECT_NEAR(sums[2] * sums[2] + sums[3] * sums[3], 1.0, 1e-5);
    // The derivative weights are totalled by sign, since positive and negative parts cancel to
    // about 0 at any scale and a plain total would prove nothing. A weight of exactly 0 lands in
    // the negative total and leaves it unchanged.
    double g = 0, d1_pos = 0, d1_neg = 0, d2_pos = 0, d2_neg = 0;
    for (const auto& [wg, w1, w2] : feature.weights) {
      g += wg;
      (w1 > 0 ? d1_pos : d1_neg) += w1;
      (w2 > 0 ? d2_pos : d2_neg) += w2;
    }
    EXPECT_NEAR(g, 1.0, 1e-5);
    EXPECT_NEAR(d1_pos, 1.0, 1e-5);
    EXPECT_NEAR(d1_neg, -1.0, 1e-5);
    EXPECT_NEAR(d2_pos, 1.0, 1e-5);
    EXPECT_NEAR(d2_neg, -1.0, 1e-5);
    // The centre tap carries the largest Gaussian weight and no first derivative.
    EXPECT_EQ(feature.weights[feature.taps / 2][1], 0.0f);
  }
  // Pins the standard deviation in pixels from which the 19 feature taps above follow.
  EXPECT_NEAR(0.041f * 67.02f, 2.748f, 1e-3f);
  // A density that is not a number has to end in a one-tap kernel. Converting NaN to an integer
  // tap count is undefined behaviour in C++, so the generator needs a defined answer for it.
  EXPECT_EQ(flip_kernel_generator::feature_kernel(std::numeric_limits<float>::quiet_NaN()).taps, 1u);
}

// Each bucket weighs its count times the value at its centre, and the median is where the running
// weight reaches half the total, interpolated inside that bucket. Large errors therefore pull the
// result up: for counts {2, 2} it is 0.667, where an unweighted median would be 0.5.
TEST(WeightedMedian, TakesTheHalfWayPointOfValueWeightedBuckets) {
  const std::vector<std::uint32_t> none;
  // Without counts, or with only zero counts, there is no weight to halve and the answer is lo. A
  // single filled bucket gives its own middle: bucket 1 of 4 spans 0.25 to 0.5, hence 0.375. In
  // the last case the centres 0.5 and 3.5 weigh 4 together; half is 2, bucket 0 supplies 0.5, and
  // the other 1.5 of 3.5 lies in bucket 3, giving about 3.43.
  const struct {
    std::vector<std::uint32_t> counts;
    float lo, hi, expected;
  } cases[] = {
      {{}, 0.25f, 1.0f, 0.25f},
      {{0, 0, 0}, 0.0f, 1.0f, 0.0f},
      {{5}, 0.0f, 1.0f, 0.5f},
      // Bucket weights 0.25·2 and 0.75·2: half of 2 lies in bucket 1, a third of the way in.
      {{2, 2}, 0.0f, 1.0f, 0.5f + 0.5f * (0.5f / 1.5f)},
      {{0, 4, 0, 0}, 0.0f, 1.0f, 0.375f},
      {{1, 0, 0, 1}, 0.0f, 4.0f, 3.0f + (2.0f - 0.5f) / 3.5f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(ImageMetrics::weighted_median(c.counts, c.lo, c.hi), c.expected) << c.counts.size();
  }
}

// Looks up both maps at their ends, outside 0 to 1 and in the middle, comparing with packed values
// built from the table's floats.
TEST(ColorMaps, SampleClampsIndexesAndPacksRgb) {
  const auto pack = [](float r, float g, float b) {
    // The cast truncates instead of rounding, and the expected values depend on that: 0.013866 ×
    // 255 = 3.54 becomes 3, not 4.
    const auto byte = [](float c) { return static_cast<std::uint32_t>(std::min(std::max(c * 255.0f, 0.0f), 255.0f)); };
    return byte(r) | byte(g) << 8 | byte(b) << 16;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(color_maps::sample_color_map(ColorMap::Magma, -1.0f), pack(0.001462f, 0.000466f, 0.013866f));
  // NaN fails every ordered comparison, so it can slip through a clamp; here it must select the
  // first entry, just like a negative input.
  EXPECT_EQ(color_maps::sample_color_map(ColorMap::Magma, nan), pack(0.001462f, 0.000466f, 0.013866f));
  EXPECT_EQ(color_maps::sample_color_map(ColorMap::Magma, 2.0f), pack(0.987053f, 0.991438f, 0.749504f));
  EXPECT_EQ(color_maps::sample_color_map(ColorMap::Viridis, 0.0f), pack(0.267004f, 0.004874f, 0.329415f));
  EXPECT_EQ(color_maps::sample_color_map(ColorMap::Viridis, 1.0f), pack(0.993248f, 0.906157f, 0.143936f));
  const std::span<const float> viridis = color_maps::color_map_entries(ColorMap::Viridis);
  // 256 entries of three floats. This has to hold before the entries of index 127 are read below.
  ASSERT_EQ(viridis.size(), 768u);
  // The position 0.5 × 255 = 127.5 is cut down to entry 127, with no blending towards entry 128.
  EXPECT_EQ(color_maps::sample_color_map(ColorMap::Viridis, 0.5f),
            pack(viridis[127 * 3], viridis[127 * 3 + 1], viridis[127 * 3 + 2]));
  // Red is in the lowest byte and blue in the third; the top byte stays 0, so a user who needs
  // opaque alpha has to set it.
  EXPECT_EQ(color_maps::sample_color_map(ColorMap::Magma, 2.0f) >> 24, 0u);
}

// Records the metrics into a graph on a fake device, so that tests can inspect the declared
// passes, buffers and formats without executing a shader.
class ImageMetricsRecordingTest : public ::testing::Test {
 protected:
  // A device whose 32-bit RGBA format is sampled and stored, and whose R32 is only sampled.
  void SetUp() override {
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat,
                                 api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE);
    device.format_support.insert(api::MustQuerySupportFormat::R32Sfloat, api::TextureFormatSupport::SAMPLING);
  }
  rg::RenderGraphTexture image(const char* name, std::uint32_t width, std::uint32_t height,
                               api::TextureFormat format = api::TextureFormat::R8g8b8a8Unorm) {
    return graph.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format,
                                                              api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  // Counts over the whole graph, so passes recorded by earlier calls in the same test are
  // included.
  std::size_t count_of(std::string_view name) const {
    const auto names = pass_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }

  // Members are initialised in declaration order, and the graph's initialiser uses the device, so
  // the device must stay above the graph.
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

// One reduction step turns up to 256 values into one, and steps repeat until a single value is
// left. For 1000×1000 with a border of 2, 996 × 996 = 992016 pixels need 3876 groups, then 16,
// then 1. An empty region still gets a one-element buffer, so callers have a result to read.
TEST_F(ImageMetricsRecordingTest, MeanErrorReducesUntilOneValueIsLeft) {
  const struct {
    std::uint32_t width, height, border;
    std::vector<std::uint32_t> sizes;
  } cases[] = {
      {20, 20, 2, {1}},
      {1000, 1000, 2, {3876, 16, 1}},
      {17, 17, 0, {2, 1}},
      {3, 1000, 2, {1}},  // a border that eats the image leaves an empty region
  };
  for (const auto& c : cases) {
    const auto error = image("error", c.width, c.height, api::TextureFormat::R16Sfloat);
    EXPECT_EQ(mean_error_buffer_sizes(error_region(error, c.border, c.border).pixel_count()), c.sizes) << c.width;
  }
  // The border is taken off both sides: 20 − 2 × 2 = 16, and 16 × 16 = 256.
  EXPECT_EQ(error_region(image("error", 20, 20), 2, 2).pixel_count(), 256u);

  const auto small = image("small error", 20, 20, api::TextureFormat::R16Sfloat);
  const rg::RenderGraphBuffer mean = ImageMetrics::mean_error(graph, pipelines, small, 2, 2);
  EXPECT_EQ(mean.size_in_bytes(), 4u);
  // 256 pixels fit one group, so the texture pass already produces the final value.
  EXPECT_EQ(count_of("Reduce error texture to sums"), 1u);
  EXPECT_EQ(count_of("Reduce error sums"), 0u);
  const auto large = image("large error", 1000, 1000, api::TextureFormat::R16Sfloat);
  const rg::RenderGraphBuffer large_mean = ImageMetrics::mean_error(graph, pipelines, large, 2, 2);
  EXPECT_EQ(large_mean.size_in_bytes(), 4u);
  // The texture pass fills the 3876 sums; two buffer passes then reduce them to 16 and to 1. The
  // small image added none, so the count belongs to this call alone.
  EXPECT_EQ(count_of("Reduce error sums"), 2u);
  const auto& last = graph.passes().back();
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(last.kind);
  EXPECT_EQ(dispatch.x, 1u);
  EXPECT_EQ(std::string(dispatch.pipeline->name()), "mean-reduce-sums#0");
}

// Where both extents differ, the message names the width only. Both values of the last argument
// are tried, and a refusal must leave the graph without new passes.
TEST_F(ImageMetricsRecordingTest, ImagesOfDifferentSizesAreRefusedWidthFirst) {
  const auto reference = image("reference", 100, 80);
  const auto taller = image("taller", 100, 81);
  const auto wider_and_taller = image("wider", 101, 81);
  const std::size_t before = graph.passes().size();
  EXPECT_EQ(ImageMetrics::flip(device, graph, pipelines, reference, taller, {}, false).error(),
            "height mismatch: reference=80 target=81");
  EXPECT_EQ(ImageMetrics::flip(device, graph, pipelines, reference, wider_and_taller, {}, true).error(),
            "width mismatch: reference=100 target=101");
  EXPECT_EQ(ImageMetrics::ssim(device, graph, pipelines, reference, taller, {0.01f, 0.03f}, false).error(),
            "height mismatch: reference=80 target=81");
  EXPECT_EQ(graph.passes().size(), before);
}

TEST_F(ImageMetricsRecordingTest, FlipAndSsimDeclareTheirPassesInOrder) {
  const auto reference = image("reference", 64, 48);
  const auto target = image("target", 64, 48);
  const auto flip = ImageMetrics::flip(device, graph, pipelines, reference, target, {}, true);
  ASSERT_TRUE(flip.has_value());
  EXPECT_EQ(flip->desc.format, api::TextureFormat::R16Sfloat);
  const auto ssim = ImageMetrics::ssim(device, graph, pipelines, reference, target, {0.01f, 0.03f}, true);
  ASSERT_TRUE(ssim.has_value());
  const std::vector<std::string> expected = {
      "FLIP calculate YyCxCz",
      "Flip calculate yycxcz",
      "Flip color filter reference horizontal",
      "Flip color filter reference vertical",
      "Flip color filter reference horizontal",
      "Flip color filter reference vertical",
      "Flip reference feature filter horizontal",
      "Flip reference feature filter vertical",
      "Flip reference feature filter horizontal",
      "Flip reference feature filter vertical",
      "Flip compare",
      "SSIM filter horizontal",
      "SSIM filter vertical",
  };
  std::vector<std::string> names = pass_names();
  // Passes with other names are dropped, so extra work in the graph does not fail the test.
  // Repeats of an expected pass stay in the list and would be noticed.
  std::erase_if(names,
                [&](const std::string& n) { return std::find(expected.begin(), expected.end(), n) == expected.end(); });
  EXPECT_EQ(names, expected);
  // Relies on the vertical SSIM filter being the last pass recorded so far.
  const rg::PassRecord& vertical = graph.passes().back();
  const auto& constants = std::get<rg::binding::Constants>(vertical.bindings.at(0)).bytes;
  ASSERT_EQ(constants.size(), 16u);
  float c[2];
  std::memcpy(c, constants.data(), sizeof(c));
  // The shader receives the squares of the two constants passed in: 0.01² = 0.0001 and 0.03² =
  // 0.0009.
  EXPECT_FLOAT_EQ(c[0], 0.0001f);
  EXPECT_FLOAT_EQ(c[1], 0.0009f);
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(vertical.kind);
  // One group covers 8×8 pixels: 64 / 8 = 8 and 48 / 8 = 6.
  EXPECT_EQ(std::tie(dispatch.x, dispatch.y), std::make_tuple(8u, 6u));

  const auto asked = ImageMetrics::flip(device, graph, pipelines, reference, target, {}, false);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->desc.format, api::TextureFormat::R16Sfloat) << "R32 cannot be stored on this device";
  // Support is changed after the graph was built, so the R32 result below shows that the format is
  // chosen when the metric is called.
  device.format_support.insert(api::MustQuerySupportFormat::R32Sfloat,
                               api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE);
  const auto stored = ImageMetrics::ssim(device, graph, pipelines, reference, target, {0.01f, 0.03f}, false);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->desc.format, api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat));
}

TEST_F(ImageMetricsRecordingTest, HistogramBucketsOutsideTheRangeStopTheProgram) {
  const auto error = image("error", 64, 64, api::TextureFormat::R16Sfloat);
  const rg::RenderGraphBuffer histogram = ImageMetrics::error_histogram(graph, pipelines, error, 2, 2, 100);
  // Four bytes per bucket.
  EXPECT_EQ(histogram.size_in_bytes(), 400u);
  EXPECT_EQ(count_of("Clear error histogram"), 1u);
  // The border leaves 60 × 60 = 3600 pixels, and groups of 256 round up to 15.
  EXPECT_EQ(std::get<rg::pass_kind::Dispatch>(graph.passes().back().kind).x, (60u * 60u + 255u) / 256u);
  // The death check runs its statement in a child process, so the aborted call leaves this graph
  // untouched. Both neighbours of the valid range are tried, and 1024 itself is accepted below.
  EXPECT_DEATH(ImageMetrics::error_histogram(graph, pipelines, error, 2, 2, 0), "bucket_count 0 outside 1..=1024");
  EXPECT_DEATH(ImageMetrics::error_histogram(graph, pipelines, error, 2, 2, 1025),
               "bucket_count 1025 outside 1..=1024");
  EXPECT_EQ(ImageMetrics::error_histogram(graph, pipelines, error, 2, 2, 1024).size_in_bytes(), 4096u);
}

}  // namespace
}  // namespace tavik_image_metrics
