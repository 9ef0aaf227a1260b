// The FSR 1 kernels on lavapipe (validation and synchronization checks on)
// against a CPU reference of the published algorithms, written here apart from
// the shaders: EASU upsampling 320 x 180 to 640 x 360, RCAS sharpening at two
// attenuations, the compute and raster paths giving the same image, a
// constant image staying constant through both passes, and a picture scaled
// down and back up by EASU measuring at least as close to the original (SSIM)
// as one scaled back up bilinearly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "tavik_image_metrics/image_metrics.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/upsample.hpp"
#include "tavik_upscaling/fsr1.hpp"

namespace tavik_upscaling::fsr1 {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kInWidth = 320;
constexpr std::uint32_t kInHeight = 180;

struct Rgb {
  float r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb min3(Rgb a, Rgb b) { return {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)}; }
Rgb max3(Rgb a, Rgb b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgb> texels;
  Rgb at(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(width) - 1);
    y = std::clamp(y, 0, static_cast<int>(height) - 1);
    return texels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
  }
};

// Smooth waves in red, a disc's hard edge in green, diagonal stripes in blue,
// each quantised to 8 bits as the GPU reads them.
std::array<std::uint8_t, 3> pattern(std::uint32_t x, std::uint32_t y) {
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  const float wave = 0.5F + 0.5F * std::sin(fx * 0.3F) * std::cos(fy * 0.2F);
  const float disc = std::hypot(fx - 160.0F, fy - 90.0F) < 50.0F ? 0.9F : 0.1F;
  const float stripes = ((x + y) / 6) % 2 == 0 ? 0.8F : 0.2F;
  return {static_cast<std::uint8_t>(std::lround(wave * 255.0F)), static_cast<std::uint8_t>(std::lround(disc * 255.0F)),
          static_cast<std::uint8_t>(std::lround(stripes * 255.0F))};
}

float luma(Rgb c) { return c.b * 0.5F + (c.r * 0.5F + c.g); }

// Edge direction and length seen from one corner of the bilinear footprint.
void accumulate_direction(float& dx, float& dy, float& length, float weight, float above, float left, float centre,
                          float right, float below) {
  const auto axis = [](float before, float middle, float after, float& direction) {
    direction = after - before;
    const float span = std::max(std::fabs(after - middle), std::fabs(middle - before));
    const float ratio = std::clamp(std::fabs(direction) / std::max(span, 1.0e-20F), 0.0F, 1.0F);
    return ratio * ratio;
  };
  float x_direction = 0, y_direction = 0;
  const float x_length = axis(left, centre, right, x_direction);
  const float y_length = axis(above, centre, below, y_direction);
  dx += x_direction * weight;
  dy += y_direction * weight;
  length += (x_length + y_length) * weight;
}

Rgb easu_reference(const Image& in, std::uint32_t out_width, std::uint32_t out_height, std::uint32_t px,
                   std::uint32_t py) {
  const float sx = static_cast<float>(in.width) / static_cast<float>(out_width);
  const float sy = static_cast<float>(in.height) / static_cast<float>(out_height);
  const float x = static_cast<float>(px) * sx + (0.5F * sx - 0.5F);
  const float y = static_cast<float>(py) * sy + (0.5F * sy - 0.5F);
  const int ix = static_cast<int>(std::floor(x));
  const int iy = static_cast<int>(std::floor(y));
  const float fx = x - std::floor(x);
  const float fy = y - std::floor(y);
  // The 12 taps by offset from the footprint's top-left texel.
  const int offsets[12][2] = {{0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {2, 0},
                              {-1, 1}, {0, 1},  {1, 1},  {2, 1}, {0, 2}, {1, 2}};
  Rgb tap[12];
  float l[12];
  for (int t = 0; t < 12; ++t) {
    tap[t] = in.at(ix + offsets[t][0], iy + offsets[t][1]);
    l[t] = luma(tap[t]);
  }
  enum { B, C, E, F, G, H, I, J, K, L, N, O };
  float dx = 0, dy = 0, length = 0;
  accumulate_direction(dx, dy, length, (1 - fx) * (1 - fy), l[B], l[E], l[F], l[G], l[J]);
  accumulate_direction(dx, dy, length, fx * (1 - fy), l[C], l[F], l[G], l[H], l[K]);
  accumulate_direction(dx, dy, length, (1 - fx) * fy, l[F], l[I], l[J], l[K], l[N]);
  accumulate_direction(dx, dy, length, fx * fy, l[G], l[J], l[K], l[L], l[O]);
  const float norm2 = dx * dx + dy * dy;
  if (norm2 < 1.0F / 32768.0F) {
    dx = 1;
    dy = 0;
  } else {
    const float inverse = 1.0F / std::sqrt(norm2);
    dx *= inverse;
    dy *= inverse;
  }
  length = length * 0.5F;
  length *= length;
  const float stretch = (dx * dx + dy * dy) / std::max(std::fabs(dx), std::fabs(dy));
  const float scale_x = 1 + (stretch - 1) * length;
  const float scale_y = 1 - 0.5F * length;
  const float lobe = 0.5F + ((0.25F - 0.04F) - 0.5F) * length;
  const float clip = 1.0F / lobe;
  Rgb sum;
  float weight_sum = 0;
  for (int t = 0; t < 12; ++t) {
    const float ox = static_cast<float>(offsets[t][0]) - fx;
    const float oy = static_cast<float>(offsets[t][1]) - fy;
    const float rx = (ox * dx + oy * dy) * scale_x;
    const float ry = (-ox * dy + oy * dx) * scale_y;
    const float d2 = std::min(rx * rx + ry * ry, clip);
    const float base = 0.4F * d2 - 1;
    const float window = lobe * d2 - 1;
    const float w = (25.0F / 16.0F * base * base - (25.0F / 16.0F - 1)) * (window * window);
    sum = sum + tap[t] * w;
    weight_sum += w;
  }
  const Rgb lo = min3(min3(tap[F], tap[G]), min3(tap[J], tap[K]));
  const Rgb hi = max3(max3(tap[F], tap[G]), max3(tap[J], tap[K]));
  const Rgb value = sum * (1.0F / weight_sum);
  return {std::clamp(value.r, lo.r, hi.r), std::clamp(value.g, lo.g, hi.g), std::clamp(value.b, lo.b, hi.b)};
}

Rgb rcas_reference(const Image& in, float attenuation, int x, int y) {
  const Rgb b = in.at(x, y - 1), d = in.at(x - 1, y), e = in.at(x, y), f = in.at(x + 1, y), h = in.at(x, y + 1);
  const auto channel_lobe = [](float n, float s, float w, float east, float centre) {
    const float lo = std::min({n, s, w, east});
    const float hi = std::max({n, s, w, east});
    const float to_zero = std::min(lo, centre) / std::max(4 * hi, 1.0e-20F);
    const float to_one = (1 - std::max(hi, centre)) / std::min(4 * lo - 4, -1.0e-20F);
    return std::max(-to_zero, to_one);
  };
  const float lobe_r = channel_lobe(b.r, h.r, d.r, f.r, e.r);
  const float lobe_g = channel_lobe(b.g, h.g, d.g, f.g, e.g);
  const float lobe_b = channel_lobe(b.b, h.b, d.b, f.b, e.b);
  const float lobe =
      std::max(-(0.25F - 1.0F / 16.0F), std::min(std::max({lobe_r, lobe_g, lobe_b}), 0.0F)) * std::exp2(-attenuation);
  return (b + d + f + h) * lobe * (1.0F / (4 * lobe + 1)) + e * (1.0F / (4 * lobe + 1));
}

class Fsr1GpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The raster passes reach textures through the global arrays, so the checker
  // counts each pass's own colour target as sampled by it; only those reports
  // (on a resource the pass does not bind) are left out.
  void TearDown() override {
    rg::gpu_testing::vk_support::wait_for_idle(*device().graphics_queue());
    store_.reset();
    // A report's object lines ("- IMAGE_VIEW ...") follow it as records of their own.
    bool left_out = false;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.target != tavik_render_backend_vulkan::kValidationLogTarget) continue;
      if (record.level != tavik_foundation::log::Level::Error) continue;
      if (record.message.starts_with("- ") && left_out) continue;
      left_out = rg::gpu_testing::vk_support::reports_bindless_reading(record.message);
      if (!left_out) ADD_FAILURE() << tavik_foundation::testing::record_line(record);
    }
  }
  std::shared_ptr<api::Texture> source(
      const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& texel) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kInWidth;
    desc.height = kInHeight;
    return texture_from_texels("Fsr1 source", desc, [&](std::uint32_t x, std::uint32_t y) {
      const auto rgb = texel(x, y);
      return std::vector<std::uint8_t>{rgb[0], rgb[1], rgb[2], 255};
    });
  }
  static Image image_of(const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& texel) {
    Image image{kInWidth, kInHeight, {}};
    for (std::uint32_t y = 0; y < kInHeight; ++y) {
      for (std::uint32_t x = 0; x < kInWidth; ++x) {
        const auto rgb = texel(x, y);
        image.texels.push_back({rgb[0] / 255.0F, rgb[1] / 255.0F, rgb[2] / 255.0F});
      }
    }
    return image;
  }

  // Runs one frame of `fsr` from `input` into an output of the given size.
  std::vector<std::array<std::uint8_t, 4>> upscale(const Fsr1Upscaler& fsr, const std::shared_ptr<api::Texture>& input,
                                                   std::uint32_t width, std::uint32_t height) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture colour = graph.import_texture(input);
    const rg::RenderGraphTexture output = graph.create_texture(
        "Fsr1 output", rg::TextureDesc::create(
                           rg::TextureDimension::d2(width, height), api::TextureFormat::R8g8b8a8Unorm,
                           api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
    fsr.upscale(graph, shaders(), colour, output);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&output, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents) return {};
    return rgba8_texels(contents->textures.at(0)->mapped_contents(), width, height,
                        api::TextureFormat::R8g8b8a8Unorm.aligned_row_pitch(width));
  }

  // Every texel within `tolerance` of the reference, counting the misses.
  static std::size_t mismatches(const std::vector<std::array<std::uint8_t, 4>>& texels, std::uint32_t width,
                                const std::function<Rgb(std::uint32_t, std::uint32_t)>& expected, float tolerance) {
    std::size_t misses = 0;
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const Rgb want = expected(static_cast<std::uint32_t>(i % width), static_cast<std::uint32_t>(i / width));
      const float got[3] = {texels[i][0] / 255.0F, texels[i][1] / 255.0F, texels[i][2] / 255.0F};
      const float reference[3] = {want.r, want.g, want.b};
      for (int c = 0; c < 3; ++c) {
        if (std::fabs(got[c] - reference[c]) > tolerance) {
          if (misses < 5)
            ADD_FAILURE() << "texel " << i % width << "," << i / width << " channel " << c << ": " << got[c]
                          << " against " << reference[c];
          ++misses;
        }
      }
    }
    return misses;
  }
};

// The output is 8-bit: half a code of rounding, and a little for the order of operations.
constexpr float kTolerance = 1.0F / 255.0F;

TEST_F(Fsr1GpuTest, EasuMatchesTheCpuReferenceOnBothPaths) {
  const auto input = source(pattern);
  const Image reference = image_of(pattern);
  for (const bool raster : {false, true}) {
    Fsr1Upscaler fsr(1);
    fsr.raster = raster;
    const auto texels = upscale(fsr, input, 2 * kInWidth, 2 * kInHeight);
    ASSERT_EQ(texels.size(), std::size_t{4} * kInWidth * kInHeight);
    EXPECT_EQ(mismatches(
                  texels, 2 * kInWidth,
                  [&](std::uint32_t x, std::uint32_t y) {
                    return easu_reference(reference, 2 * kInWidth, 2 * kInHeight, x, y);
                  },
                  kTolerance),
              0U)
        << (raster ? "raster" : "compute");
  }
}

TEST_F(Fsr1GpuTest, RcasMatchesTheCpuReferenceAtEachAttenuation) {
  // Bilinear at equal sizes copies the input, so the sharpening pass sees it exactly.
  const auto input = source(pattern);
  const Image reference = image_of(pattern);
  for (const float attenuation : {0.0F, 1.0F}) {
    for (const bool raster : {false, true}) {
      Fsr1Upscaler fsr(1);
      fsr.raster = raster;
      fsr.upscale_mode = kBilinear;
      fsr.sharpening = attenuation;
      const auto texels = upscale(fsr, input, kInWidth, kInHeight);
      ASSERT_EQ(texels.size(), std::size_t{kInWidth} * kInHeight);
      EXPECT_EQ(mismatches(
                    texels, kInWidth,
                    [&](std::uint32_t x, std::uint32_t y) {
                      return rcas_reference(reference, attenuation, static_cast<int>(x), static_cast<int>(y));
                    },
                    kTolerance),
                0U)
          << attenuation << (raster ? " raster" : " compute");
    }
  }
}

TEST_F(Fsr1GpuTest, ComputeAndRasterPathsGiveTheSameImage) {
  const auto input = source(pattern);
  for (const std::uint8_t mode : {kEasu, kBilinear}) {
    Fsr1Upscaler compute(1);
    compute.raster = false;
    compute.upscale_mode = mode;
    compute.sharpening = 0.5F;
    Fsr1Upscaler raster = compute;
    raster.raster = true;
    const auto a = upscale(compute, input, 2 * kInWidth, 2 * kInHeight);
    const auto b = upscale(raster, input, 2 * kInWidth, 2 * kInHeight);
    ASSERT_EQ(a.size(), b.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (int c = 0; c < 3; ++c) differing += std::abs(int(a[i][c]) - int(b[i][c])) > 1 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0U) << int(mode);
  }
}

TEST_F(Fsr1GpuTest, AConstantImageStaysConstant) {
  const auto constant = [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 3>{77, 153, 230}; };
  const auto input = source(constant);
  for (const bool raster : {false, true}) {
    Fsr1Upscaler fsr(1);
    fsr.raster = raster;
    fsr.sharpening = 0.0F;
    const auto texels = upscale(fsr, input, 2 * kInWidth, 2 * kInHeight);
    ASSERT_FALSE(texels.empty());
    for (std::size_t i = 0; i < texels.size(); ++i) {
      ASSERT_EQ((std::array<std::uint8_t, 3>{texels[i][0], texels[i][1], texels[i][2]}),
                (std::array<std::uint8_t, 3>{77, 153, 230}))
          << i;
    }
  }
}

// A picture at twice the input size: a disc, a slanted bar and rings, whose
// edges a 2 x 2 average blurs and an edge-aware upscale should restore.
std::array<std::uint8_t, 3> picture(std::uint32_t x, std::uint32_t y) {
  const float fx = static_cast<float>(x) + 0.5F;
  const float fy = static_cast<float>(y) + 0.5F;
  const bool disc = std::hypot(fx - 200.0F, fy - 180.0F) < 110.0F;
  const bool bar = std::fabs((fx - 450.0F) * 0.94F - (fy - 180.0F) * 0.34F) < 24.0F;
  const bool ring = static_cast<int>(std::hypot(fx - 520.0F, fy - 90.0F) / 14.0F) % 2 == 0;
  return {static_cast<std::uint8_t>(disc ? 220 : 40), static_cast<std::uint8_t>(bar ? 200 : 60),
          static_cast<std::uint8_t>(ring ? 180 : 70)};
}

// The input: each texel the average of the picture's 2 x 2 block, rounded.
std::array<std::uint8_t, 3> picture_halved(std::uint32_t x, std::uint32_t y) {
  std::array<std::uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) {
    int sum = 0;
    for (std::uint32_t dy = 0; dy < 2; ++dy) {
      for (std::uint32_t dx = 0; dx < 2; ++dx) sum += picture(2 * x + dx, 2 * y + dy)[c];
    }
    out[c] = static_cast<std::uint8_t>((sum + 2) / 4);
  }
  return out;
}

class Fsr1SsimGpuTest : public Fsr1GpuTest {
 protected:
  using Record = std::function<void(rg::RenderGraph&, const rg::RenderGraphTexture&, const rg::RenderGraphTexture&)>;

  // The mean SSIM, less the window's border, of the original picture against
  // the halved one brought back to its size by `record`.
  float ssim_against_original(const Record& record) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = 2 * kInWidth;
    desc.height = 2 * kInHeight;
    const auto original = texture_from_texels("Fsr1 original", desc, [](std::uint32_t x, std::uint32_t y) {
      const auto rgb = picture(x, y);
      return std::vector<std::uint8_t>{rgb[0], rgb[1], rgb[2], 255};
    });
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture reference = graph.import_texture(original);
    const rg::RenderGraphTexture colour = graph.import_texture(source(picture_halved));
    const rg::RenderGraphTexture output = graph.create_texture(
        "Fsr1 output", rg::TextureDesc::create(
                           rg::TextureDimension::d2(2 * kInWidth, 2 * kInHeight), api::TextureFormat::R8g8b8a8Unorm,
                           api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
    record(graph, colour, output);
    auto ssim =
        tavik_image_metrics::ImageMetrics::ssim(device(), graph, shaders(), reference, output, {0.01F, 0.03F}, false);
    EXPECT_TRUE(ssim.has_value()) << ssim.error();
    if (!ssim) return 0.0F;
    // The SSIM window's radius.
    const rg::RenderGraphBuffer mean = tavik_image_metrics::ImageMetrics::mean_error(graph, shaders(), *ssim, 5, 5);
    const std::uint64_t readback = graph.enqueue_readback(std::span(&mean, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents) return 0.0F;
    float value = 0.0F;
    std::memcpy(&value, contents->buffers.at(0)->mapped_contents().data(), sizeof value);
    return value;
  }
  float ssim_of(Fsr1Upscaler fsr) {
    return ssim_against_original(
        [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour, const rg::RenderGraphTexture& output) {
          fsr.upscale(graph, shaders(), colour, output);
        });
  }
};

TEST_F(Fsr1SsimGpuTest, EasuBringsAHalvedPictureBackAtLeastAsCloseAsBilinear) {
  Fsr1Upscaler easu(1);
  easu.raster = false;
  Fsr1Upscaler bilinear = easu;
  bilinear.upscale_mode = kBilinear;
  const float easu_ssim = ssim_of(easu);
  const float bilinear_ssim = ssim_of(bilinear);
  const float linear_ssim = ssim_against_original(
      [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& colour, const rg::RenderGraphTexture& output) {
        rg::fallback_linear_upsample(graph, shaders(), colour, output);
      });
  // Neither is the original, and neither is far from it.
  EXPECT_GT(bilinear_ssim, 0.5F);
  EXPECT_LT(easu_ssim, 1.0F);
  EXPECT_GE(easu_ssim, bilinear_ssim);
  EXPECT_GE(easu_ssim, linear_ssim);
  std::cout << "SSIM against the original: EASU " << easu_ssim << ", FSR 1 bilinear " << bilinear_ssim
            << ", linear fallback " << linear_ssim << "\n";
}

}  // namespace
}  // namespace tavik_upscaling::fsr1
