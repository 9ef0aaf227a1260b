// FLIP and SSIM of 64×64 image pairs on lavapipe (validation and
// synchronization checks on) against the Python references of
// flip_ssim_reference.py (numpy and scipy from the FLIP paper; scikit-image's
// structural_similarity), and the mean and histogram reductions of the maps.
#include "tavik_image_metrics/image_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_image_metrics {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace ft = tavik_foundation::testing;

constexpr std::uint32_t kSize = 64;
constexpr std::uint32_t kSsimBorder = 5;  // the window's radius: inside it the image edge is not involved
// Must agree with the viewing conditions given to flip in measure: 3840 pixels and equal distance
// and width give 3840 × π / 180 ≈ 67.02. The Python reference receives this number directly.
constexpr float kPpd = 67.02f;

using Rgb8 = std::array<std::uint8_t, 3>;
using Image = std::vector<Rgb8>;  // row-major kSize × kSize

// Mixes smooth waves in red, a vertical ramp in green and hard diagonal stripes in blue, so the
// filters meet both gradients and edges. Red stays within 0.1..0.9, so no channel leaves the byte
// range.
Image smooth_scene() {
  Image image(kSize * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const double r = 0.5 + 0.4 * std::sin(x * 0.2) * std::cos(y * 0.15);
      const double g = static_cast<double>(y) / kSize;
      const double b = (x + y) % 16 < 8 ? 0.8 : 0.2;
      image[y * kSize + x] = {static_cast<std::uint8_t>(r * 255), static_cast<std::uint8_t>(g * 255),
                              static_cast<std::uint8_t>(b * 255)};
    }
  }
  return image;
}

// The fixed seed repeats the same noise on each run with one standard library. Another library may
// draw other values, which does no harm because the GPU and Python get the same image.
Image with_noise(const Image& image) {
  std::mt19937 rng(64);
  std::normal_distribution<double> noise(0.0, 20.0);
  Image out = image;
  for (Rgb8& texel : out) {
    // Clamped before the cast, since a negative or too large double does not convert to a byte.
    for (std::uint8_t& c : texel) c = static_cast<std::uint8_t>(std::clamp(c + noise(rng), 0.0, 255.0));
  }
  return out;
}

// A 3×3 mean with the edge repeated: at a corner the corner texel counts four times out of nine.
// It reads from the input and writes to the copy, so blurred texels never feed into their
// neighbours.
Image box_blurred(const Image& image) {
  Image out = image;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // Computed as signed int so that x = 0 with dx = -1 gives -1, which clamps to 0;
            // unsigned arithmetic would wrap instead.
            const auto sx = static_cast<std::uint32_t>(std::clamp<int>(static_cast<int>(x) + dx, 0, kSize - 1));
            const auto sy = static_cast<std::uint32_t>(std::clamp<int>(static_cast<int>(y) + dy, 0, kSize - 1));
            sum += image[sy * kSize + sx][c];
          }
        }
        out[y * kSize + x][c] = static_cast<std::uint8_t>(sum / 9);
      }
    }
  }
  return out;
}

// A vertical edge between two flat colours. The images for 32 and 34 differ only in columns 32 and
// 33.
Image edge_at(std::uint32_t column) {
  Image image(kSize * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x)
      image[y * kSize + x] = x < column ? Rgb8{30, 40, 160} : Rgb8{230, 200, 40};
  }
  return image;
}

struct Pair {
  const char* name;
  Image reference;
  Image target;
};

// Order and names matter: the colour test takes the pair at index 1, and the reference test picks
// out "identical" by its name.
std::vector<Pair> pairs() {
  const Image scene = smooth_scene();
  return {{"identical", scene, scene},
          {"noise", scene, with_noise(scene)},
          {"blur", scene, box_blurred(scene)},
          {"shifted edge", edge_at(32), edge_at(34)}};
}

// Writes raw 32-bit floats, three per texel. Dividing by 255 matches what sampling the 8-bit
// normalised texture yields, so both sides start from equal values.
void write_floats(const std::filesystem::path& path, const Image& image) {
  std::vector<float> values;
  for (const Rgb8& texel : image) {
    for (std::uint8_t c : texel) values.push_back(static_cast<float>(c) / 255.0f);
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(values.data()), values.size() * 4);
}

// A missing or short file gives an empty vector, which the size assertions in the test then catch.
std::vector<float> read_floats(const std::filesystem::path& path) {
  std::vector<float> values(kSize * kSize);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(values.data()), values.size() * 4);
  if (!in) values.clear();
  return values;
}

// Default constructed, the maps are empty; measure returns that on failure.
struct Maps {
  std::vector<float> flip, ssim;
  float flip_mean = 0, ssim_mean = 0;
  std::vector<std::uint32_t> flip_histogram;
};

class ImageMetricsGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  std::shared_ptr<api::Texture> upload(const char* name, const Image& image) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kSize;
    desc.height = kSize;
    // The callback reads the image by row and column, and alpha is fixed at 255 because the scenes
    // have only three channels.
    return texture_from_texels(name, desc, [&](std::uint32_t x, std::uint32_t y) {
      const Rgb8& t = image[y * kSize + x];
      return std::vector<std::uint8_t>{t[0], t[1], t[2], 255};
    });
  }

  // Rows in the readback buffer are spaced by the aligned pitch, which may exceed the 256 bytes of
  // a 64-float row, so they are copied one at a time. The texture must be R32Sfloat, as the pitch
  // and the copy assume 4-byte texels.
  static std::vector<float> texels(const api::Buffer& buffer) {
    std::vector<float> values(kSize * kSize);
    const auto bytes = const_cast<api::Buffer&>(buffer).mapped_contents();
    const std::uint64_t pitch =
        api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat).aligned_row_pitch(kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) std::memcpy(&values[y * kSize], bytes.data() + y * pitch, kSize * 4);
    return values;
  }
  // Enough for the mean, whose buffer holds a single float.
  static float first_float(const api::Buffer& buffer) {
    float v = 0;
    std::memcpy(&v, const_cast<api::Buffer&>(buffer).mapped_contents().data(), 4);
    return v;
  }

  // Records both metrics, their reductions and the readback in one graph, then runs it once.
  // gtest's fatal assertions need a void function, so failures here use EXPECT and return empty
  // maps.
  Maps measure(const Pair& pair) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture reference = graph.import_texture(upload("metrics reference", pair.reference));
    const rg::RenderGraphTexture target = graph.import_texture(upload("metrics target", pair.target));
    auto flip = ImageMetrics::flip(device(), graph, shaders(), reference, target, {0.7f, 3840, 0.7f}, false);
    auto ssim = ImageMetrics::ssim(device(), graph, shaders(), reference, target, {0.01f, 0.03f}, false);
    EXPECT_TRUE(flip && ssim);
    if (!flip || !ssim) return {};
    // texels copies 4-byte floats, so a 16-bit error format would make the later comparisons
    // meaningless.
    EXPECT_EQ(flip->desc.format, api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat));
    // The reductions read the error textures, so they are recorded before those are moved away
    // below. The array order fixes the indices used on the contents: FLIP mean, SSIM mean,
    // histogram.
    rg::RenderGraphBuffer buffers[] = {ImageMetrics::mean_error(graph, shaders(), *flip, 0, 0),
                                       ImageMetrics::mean_error(graph, shaders(), *ssim, kSsimBorder, kSsimBorder),
                                       ImageMetrics::error_histogram(graph, shaders(), *flip, 2, 2, 100)};
    rg::RenderGraphTexture textures[] = {std::move(*flip), std::move(*ssim)};
    const std::uint64_t number = graph.enqueue_readback(buffers, textures);
    // The graph is moved into compile, so no pass can be added after this point.
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents) return {};
    Maps maps{texels(*contents->textures[0]), texels(*contents->textures[1]), first_float(*contents->buffers[0]),
              first_float(*contents->buffers[1]), std::vector<std::uint32_t>(100)};
    // 100 buckets of 4 bytes each.
    std::memcpy(maps.flip_histogram.data(), contents->buffers[2]->mapped_contents().data(), 400);
    return maps;
  }
};

TEST_F(ImageMetricsGpuTest, FlipAndSsimMatchThePythonReferencesOverFourPairs) {
  for (const Pair& pair : pairs()) {
    SCOPED_TRACE(pair.name);
    const Maps gpu = measure(pair);
    // Stops here if measure failed, before the loops below index into empty maps.
    ASSERT_EQ(gpu.flip.size(), kSize * kSize);

    ft::TempDir dir("tavik-image-metrics");
    write_floats(dir.path() / "reference.f32", pair.reference);
    write_floats(dir.path() / "target.f32", pair.target);
    const ft::ProcessResult python = ft::run_process(
        {ft::kPython3, TAVIK_IMAGE_METRICS_REFERENCE.string(), std::to_string(kSize), std::to_string(kSize),
         std::to_string(kPpd), (dir.path() / "reference.f32").string(), (dir.path() / "target.f32").string(),
         (dir.path() / "flip.f32").string(), (dir.path() / "ssim.f32").string()});
    ASSERT_TRUE(python.succeeded()) << python.start_error << python.standard_error;
    const std::vector<float> flip = read_floats(dir.path() / "flip.f32");
    const std::vector<float> ssim = read_floats(dir.path() / "ssim.f32");
    ASSERT_EQ(flip.size(), kSize * kSize);
    ASSERT_EQ(ssim.size(), kSize * kSize);

    double flip_sum = 0, worst_flip = 0, worst_ssim = 0, ssim_sum = 0;
    std::vector<std::uint32_t> counts(100);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::size_t i = y * kSize + x;
        // Summed from the Python map, so the check of the FLIP mean covers the metric and the
        // reduction together and needs a wider tolerance.
        flip_sum += flip[i];
        worst_flip = std::max(worst_flip, std::abs(double{gpu.flip[i]} - flip[i]));
        // Keeps columns and rows 5 to 58, the same 54×54 pixels that mean_error gets for SSIM.
        const bool inside = [&](std::uint32_t border) {
          return x >= border && y >= border && x < kSize - border && y < kSize - border;
        }(kSsimBorder);
        if (inside) {
          worst_ssim = std::max(worst_ssim, std::abs(double{gpu.ssim[i]} - ssim[i]));
          // Summed from the GPU's own map, so the check of the SSIM mean tests the reduction alone
          // and can be held to 1e-5.
          ssim_sum += gpu.ssim[i];
        }
        // The border of 2 matches the one given to error_histogram, which leaves 60×60 = 3600
        // counted pixels.
        if (x >= 2 && y >= 2 && x < kSize - 2 && y < kSize - 2) {
          // A value of exactly 1 would fall into bucket 100, so it is put in the last one, 99.
          ++counts[std::min<std::uint32_t>(static_cast<std::uint32_t>(std::clamp(gpu.flip[i], 0.0f, 1.0f) * 100), 99)];
        }
      }
    }
    EXPECT_LE(worst_flip, 0.02);
    EXPECT_NEAR(gpu.flip_mean, flip_sum / (kSize * kSize), 0.005);
    EXPECT_LE(worst_ssim, 1e-3);
    const double inner = (kSize - 2 * kSsimBorder) * (kSize - 2 * kSsimBorder);
    EXPECT_NEAR(gpu.ssim_mean, ssim_sum / inner, 1e-5);
    // Whole counts over the same float values, so they are compared exactly.
    EXPECT_EQ(gpu.flip_histogram, counts);
    if (std::string_view(pair.name) == "identical") {
      // Equal inputs go through the same passes, so the FLIP error is expected to be exactly 0,
      // while SSIM may round slightly away from 1.
      EXPECT_EQ(*std::max_element(gpu.flip.begin(), gpu.flip.end()), 0.0f);
      EXPECT_EQ(gpu.flip_mean, 0.0f);
      EXPECT_NEAR(gpu.ssim_mean, 1.0f, 1e-6);
    } else {
      // Guards against a reduction or metric that returns 0 for everything, which the identical
      // pair alone would not show.
      EXPECT_GT(gpu.flip_mean, 0.001f) << "a differing pair shows";
    }
  }
}

// The false colour of each pixel is the colour map's entry for its value (for
// a similarity, for 1 − value), within the rounding of the 8-bit store.
TEST_F(ImageMetricsGpuTest, ColoredErrorTexturesFollowTheColourMaps) {
  // The noise pair, whose errors vary from pixel to pixel and so reach many entries of the maps.
  const Pair pair = pairs()[1];
  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture reference = graph.import_texture(upload("metrics reference", pair.reference));
  const rg::RenderGraphTexture target = graph.import_texture(upload("metrics target", pair.target));
  auto flip = ImageMetrics::flip(device(), graph, shaders(), reference, target, {0.7f, 3840, 0.7f}, false);
  auto ssim = ImageMetrics::ssim(device(), graph, shaders(), reference, target, {0.01f, 0.03f}, false);
  ASSERT_TRUE(flip && ssim);
  // Recorded while flip and ssim still hold their textures; the array below moves them out.
  rg::RenderGraphTexture colored_flip =
      ImageMetrics::colored_error_texture(graph, shaders(), *flip, ColorMap::Magma, false);
  rg::RenderGraphTexture colored_ssim =
      ImageMetrics::colored_error_texture(graph, shaders(), *ssim, ColorMap::Viridis, true);
  rg::RenderGraphTexture textures[] = {std::move(*flip), std::move(*ssim), std::move(colored_flip),
                                       std::move(colored_ssim)};
  const std::uint64_t number = graph.enqueue_readback({}, textures);
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  // Pairs each value texture with its coloured one by index in the readback array: 0 with 2 for
  // FLIP, 1 with 3 for SSIM.
  const struct {
    std::size_t values, colors;
    ColorMap map;
    bool similarity;
  } checks[] = {{0, 2, ColorMap::Magma, false}, {1, 3, ColorMap::Viridis, true}};
  for (const auto& check : checks) {
    const std::vector<float> values = texels(*contents->textures[check.values]);
    const auto colors = rgba8_texels(contents->textures[check.colors]->mapped_contents(), kSize, kSize,
                                     api::TextureFormat::R8g8b8a8Unorm.aligned_row_pitch(kSize));
    int worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Repeats on the CPU what the flag asks of the shader, taking 1 − value for the similarity
      // before the lookup.
      const std::uint32_t expected =
          color_maps::sample_color_map(check.map, check.similarity ? 1.0f - values[i] : values[i]);
      for (std::uint32_t c = 0; c < 3; ++c) {
        // Unpacks byte c just as sample_color_map packed it. Only the largest difference is kept,
        // so a bad map gives one failure and not thousands.
        worst =
            std::max(worst, std::abs(static_cast<int>(colors[i][c]) - static_cast<int>((expected >> (8 * c)) & 0xFF)));
      }
      EXPECT_EQ(colors[i][3], 255);
    }
    // One step is allowed because the CPU lookup truncates to a byte while the texture store may
    // round.
    EXPECT_LE(worst, 1) << (check.similarity ? "SSIM through viridis" : "FLIP through magma");
  }
}

}  // namespace
}  // namespace tavik_image_metrics
