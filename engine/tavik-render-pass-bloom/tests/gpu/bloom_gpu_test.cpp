// The bloom on lavapipe (validation and synchronization checks on): the
// extraction equals its CPU formula texel for texel, an image below the
// threshold comes out as it went in, and a bright square spreads a glow that
// falls off with distance and is the same on either side; a view of a frame's
// centre resolved with that frame's levels shows its glow over the rectangle.
#include "tavik_render_pass_bloom/bloom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_render_pass_bloom {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kSize = 64;
using Rgb = std::array<float, 3>;

class BloomGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  struct Frame {
    std::vector<Rgb> output;
    std::vector<Rgb> luminance;
  };

  // A half-float image of `size` x `size` texels of `pixel`.
  std::shared_ptr<api::Texture> half_image(const char* name, std::uint32_t size,
                                           const std::function<Rgb(std::uint32_t, std::uint32_t)>& pixel) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = size;
    desc.height = size;
    return texture_from_texels(name, desc, [&](std::uint32_t x, std::uint32_t y) {
      const Rgb c = pixel(x, y);
      std::vector<std::uint8_t> bytes(8);
      for (int i = 0; i < 4; ++i) {
        const _Float16 half = static_cast<_Float16>(i < 3 ? c[i] : 1.0f);
        std::memcpy(&bytes[i * 2], &half, 2);
      }
      return bytes;
    });
  }

  // The texels of an R11G11B10 read-back of `size` x `size`.
  static std::vector<Rgb> small_float_texels(std::span<const std::byte> bytes, std::uint32_t size) {
    const std::uint64_t pitch = api::TextureFormat::R11g11b10Ufloat.aligned_row_pitch(size);
    std::vector<Rgb> texels;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        std::uint32_t word;
        std::memcpy(&word, bytes.data() + y * pitch + x * 4, 4);
        texels.push_back(unpack_r11g11b10(word));
      }
    }
    return texels;
  }

  // `depth`, when given, is the frame depth handed in as the second input, as the hybrid renderer hands it.
  Frame run_bloom(const std::function<Rgb(std::uint32_t, std::uint32_t)>& pixel, const BloomSettings& settings,
                  const std::function<float(std::uint32_t, std::uint32_t)>& depth = {}) {
    const auto image = half_image("Bloom source", kSize, pixel);
    std::shared_ptr<api::Texture> depth_image;
    if (depth) {
      // The depth in the first channel, where a shader that weighed by it would read it.
      depth_image = half_image("Bloom depth", kSize,
                               [&](std::uint32_t x, std::uint32_t y) { return Rgb{depth(x, y), 0.0f, 0.0f}; });
    }
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture color = graph.import_texture(image);
    std::optional<rg::RenderGraphTexture> aux;
    if (depth_image) aux = graph.import_texture(depth_image);
    const BloomResult result = Bloom::render(settings, shaders(), graph, color, aux ? &*aux : nullptr);
    std::array<rg::RenderGraphBuffer, 2> copies{
        graph.create_buffer("Bloom test output", result.output.desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage}),
        graph.create_buffer("Bloom test luminance", result.working[2].desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage})};
    rg::PassBuilder(graph, "Bloom test copy output").copy_texture_to_buffer(result.output, copies[0]);
    rg::PassBuilder(graph, "Bloom test copy luminance").copy_texture_to_buffer(result.working[2], copies[1]);
    const std::uint64_t number = graph.enqueue_readback(copies, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame frame;
    if (!contents) return frame;
    frame.output = small_float_texels(contents->buffers.at(0)->mapped_contents(), kSize);
    frame.luminance = small_float_texels(contents->buffers.at(1)->mapped_contents(), kSize);
    return frame;
  }
};

// The extraction's formula, as the shader's comment states it.
Rgb bright_part(Rgb c, const BloomSettings& s) {
  float luminance = 0.2722287f * c[0] + 0.6740818f * c[1] + 0.0536895f * c[2];
  if (luminance > s.max_luminance) {
    for (float& v : c) v *= s.max_luminance / luminance;
    luminance = s.max_luminance;
  }
  const float keep = luminance > 0.0f ? std::max(luminance - s.luminance_threshold, 0.0f) / luminance : 0.0f;
  return {c[0] * keep, c[1] * keep, c[2] * keep};
}

// Within the rounding of an 11- or 10-bit float (6 or 5 mantissa bits).
bool near_small_float(float actual, float expected) {
  return std::abs(actual - expected) <= std::abs(expected) / 32.0f + 1e-4f;
}

TEST_F(BloomGpuTest, ExtractionMatchesItsFormulaAndDarkImagesPassUnchanged) {
  const BloomSettings settings{4.0f, 1.0f, 1.0f};
  // A ramp from 0 to 8 in luminance across x, tinted along y: below, inside and above the range.
  const auto ramp = [](std::uint32_t x, std::uint32_t y) {
    const float v = 8.0f * static_cast<float>(x) / (kSize - 1);
    return Rgb{v, v * (0.5f + static_cast<float>(y) / (2 * kSize)), v * 0.25f};
  };
  const Frame frame = run_bloom(ramp, settings);
  ASSERT_EQ(frame.luminance.size(), std::size_t{kSize} * kSize);
  std::size_t failures = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      Rgb source = ramp(x, y);
      for (float& v : source) v = static_cast<float>(static_cast<_Float16>(v));
      const Rgb expected = bright_part(source, settings);
      const Rgb& actual = frame.luminance[y * kSize + x];
      for (int c = 0; c < 3; ++c) {
        if (!near_small_float(actual[c], expected[c]) && failures++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << actual[c] << " != " << expected[c];
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u);

  // Nothing above the threshold: the output is the colour.
  const Frame dark = run_bloom([](std::uint32_t x, std::uint32_t) { return Rgb{0.5f, 0.25f, x / 128.0f}; }, settings);
  ASSERT_EQ(dark.output.size(), std::size_t{kSize} * kSize);
  for (std::uint32_t x = 0; x < kSize; ++x) {
    const Rgb& t = dark.output[7 * kSize + x];
    EXPECT_TRUE(near_small_float(t[0], 0.5f) && near_small_float(t[1], 0.25f) &&
                near_small_float(t[2], static_cast<float>(static_cast<_Float16>(x / 128.0f))))
        << x << ": " << t[0] << " " << t[1] << " " << t[2];
  }
}

TEST_F(BloomGpuTest, ABrightSquareGlowsSymmetricallyAndFallsOff) {
  const BloomSettings settings{10.0f, 1.0f, 1.0f};
  const Frame frame = run_bloom(
      [](std::uint32_t x, std::uint32_t y) {
        const bool inside = x >= 30 && x < 34 && y >= 30 && y < 34;
        return inside ? Rgb{20.0f, 20.0f, 20.0f} : Rgb{0.0f, 0.0f, 0.0f};
      },
      settings);
  ASSERT_EQ(frame.output.size(), std::size_t{kSize} * kSize);
  const auto green = [&](std::uint32_t x, std::uint32_t y) { return frame.output[y * kSize + x][1]; };
  // Around the square the black image now glows, less with distance.
  float previous = green(34, 32);
  EXPECT_GT(previous, 0.0f);
  for (std::uint32_t x = 36; x < 60; x += 4) {
    EXPECT_LT(green(x, 32), previous) << x;
    previous = green(x, 32);
  }
  // Mirror images across the square's centre (32, 32), and across its diagonal.
  for (std::uint32_t d = 3; d < 20; d += 4) {
    const float right = green(32 + d, 32);
    EXPECT_NEAR(green(31 - d, 32), right, right * 0.05f + 1e-4f) << d;
    EXPECT_NEAR(green(32, 32 + d), right, right * 0.05f + 1e-4f) << d;
  }
}

// The light of the colour's bright part that the resolve moves elsewhere, and how far its sum is from the input's.
struct Scatter {
  std::array<double, 3> moved{};      // on texels outside the source
  std::array<double, 3> imbalance{};  // output less input over the frame
  std::array<double, 3> rounding{};   // what the output's rounding can account for
};

// One step of an 11- or 10-bit float (6 or 5 mantissa bits) at `value`: lavapipe rounds these towards zero.
double small_float_step(float value, int channel) {
  if (value <= 0.0f) return 0.0;
  return std::ldexp(1.0, std::ilogb(value) - (channel < 2 ? 6 : 5));
}

// A lens scatters a share of the light it passes and creates none: one texel
// far above the threshold on black keeps the frame's sum of light and hands
// the strength times the lens's share of its bright part to the texels around
// it (a resolve that added the blurred levels on top of the colour doubled
// that texel's bright part), in the frame's middle and beside its corner
// (blur levels read clamped at their edges counted a texel there again for
// every tap past the edge). Within rounding: a step of each output texel, and
// what the levels' own 10- and 11-bit stores (up to 15 of them for the
// coarsest) round away, up to 9 % of the moved light in the 5-bit blue. In
// the middle some 1 % of the moved light lands back on the texel itself.
TEST_F(BloomGpuTest, OneBrightTexelKeepsTheFramesLightAndScattersALensShareOfItsBrightPart) {
  const Rgb emitter{20.0f, 16.0f, 12.0f};
  for (const std::uint32_t at : {32u, 1u}) {
    const auto image = [&](std::uint32_t x, std::uint32_t y) { return x == at && y == at ? emitter : Rgb{}; };
    for (const float strength : {1.0f, 4.0f}) {
      SCOPED_TRACE("texel (" + std::to_string(at) + ", " + std::to_string(at) + "), strength " +
                   std::to_string(strength));
      const BloomSettings settings{10.0f, 1.0f, strength};
      const Frame frame = run_bloom(image, settings);
      ASSERT_EQ(frame.output.size(), std::size_t{kSize} * kSize);
      const Rgb bright = bright_part(emitter, settings);
      Scatter scatter;
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          const Rgb& t = frame.output[y * kSize + x];
          for (int c = 0; c < 3; ++c) {
            scatter.imbalance[c] += t[c] - image(x, y)[c];
            scatter.rounding[c] += small_float_step(t[c], c);
            if (x != at || y != at) scatter.moved[c] += t[c];
          }
        }
      }
      for (int c = 0; c < 3; ++c) {
        const double share = strength * kLensScatter * bright[c];
        EXPECT_LE(std::abs(scatter.imbalance[c]), scatter.rounding[c] + 0.1 * share)
            << "channel " << c << ": the frame's light changed by " << scatter.imbalance[c] << " of a moved " << share;
        EXPECT_LT(scatter.moved[c], 1.02 * share) << "channel " << c;
        if (at == 32) {
          EXPECT_GT(scatter.moved[c], 0.88 * share) << "channel " << c;
        }
      }
    }
  }
}

// A small emitter far above the threshold in front of a sky, with the frame's
// reversed-Z depth as the second input (0.02 on the emitter, 0 on the sky):
// the light the bloom moves off the emitter is the strength times the lens's
// share of its bright part, whatever the depth, and most of it lands around
// the emitter. Some 10 % of it falls back onto the 4 x 4 emitter, hence the
// bounds of 80 % and 100 %.
TEST_F(BloomGpuTest, AnEmitterSpreadsALensShareOfItsBrightPartTimesTheStrengthAtAnyDepth) {
  const auto inside = [](std::uint32_t x, std::uint32_t y) { return x >= 30 && x < 34 && y >= 30 && y < 34; };
  const Rgb emitter{12.0f, 9.0f, 6.0f};
  const auto image = [&](std::uint32_t x, std::uint32_t y) { return inside(x, y) ? emitter : Rgb{0.0f, 0.0f, 0.0f}; };
  const auto depth = [&](std::uint32_t x, std::uint32_t y) { return inside(x, y) ? 0.02f : 0.0f; };
  std::array<std::array<double, 3>, 2> moved{};
  const std::array<float, 2> strengths{1.0f, 0.5f};
  for (std::size_t run = 0; run < 2; ++run) {
    const float strength = strengths[run];
    SCOPED_TRACE("strength " + std::to_string(strength));
    const BloomSettings settings{10.0f, 1.0f, strength};
    const Frame frame = run_bloom(image, settings, depth);
    ASSERT_EQ(frame.output.size(), std::size_t{kSize} * kSize);
    Rgb half_emitter;
    for (int c = 0; c < 3; ++c) half_emitter[c] = static_cast<float>(static_cast<_Float16>(emitter[c]));
    const Rgb bright = bright_part(half_emitter, settings);
    std::array<double, 3> neighbourhood{};
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        if (inside(x, y)) continue;
        const Rgb& t = frame.output[y * kSize + x];
        const bool near = std::max(std::abs(static_cast<int>(x) - 32), std::abs(static_cast<int>(y) - 32)) <= 10;
        for (int c = 0; c < 3; ++c) {
          moved[run][c] += t[c];
          if (near) neighbourhood[c] += t[c];
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      const double expected = 16.0 * strength * kLensScatter * bright[c];
      EXPECT_GT(moved[run][c], 0.8 * expected) << "channel " << c;
      EXPECT_LT(moved[run][c], 1.0 * expected) << "channel " << c;
      EXPECT_GT(neighbourhood[c], 0.2 * expected) << "channel " << c << ": the glow stays on the emitter";
    }
  }
  for (int c = 0; c < 3; ++c) {
    // Within the output's 6-bit mantissas.
    EXPECT_NEAR(moved[1][c] / moved[0][c], 0.5, 0.03) << "channel " << c << ": the glow scales with the strength";
  }
}

// A frame with a bright square near its corner, and a black view of its
// centre quarter (a 32 x 32 rectangle from (16, 16), at the frame's own texel
// size; strength 4, so that the glow stands well above the rounding) resolved with the frame's levels over that
// rectangle: the view shows the frame's glow from the square it cannot see, texel for texel where the frame has it.
// Resolved with its own bloom it would stay black; read at the frame's whole view (offset or scale left out) it would
// show the glow of other texels, brightest near the square.
TEST_F(BloomGpuTest, AViewResolvedWithAFramesLevelsShowsThatFramesGlowOverItsRectangle) {
  constexpr std::uint32_t kView = kSize / 2;
  const BloomSettings settings{10.0f, 1.0f, 4.0f};
  const auto frame_image = half_image("Bloom frame", kSize, [](std::uint32_t x, std::uint32_t y) {
    return x >= 4 && x < 10 && y >= 4 && y < 10 ? Rgb{20.0f, 16.0f, 12.0f} : Rgb{0.0f, 0.0f, 0.0f};
  });
  const auto view_image = half_image("Bloom view", kView, [](std::uint32_t, std::uint32_t) { return Rgb{}; });
  rg::RenderGraph graph = new_graph();
  const BloomResult frame = Bloom::render(settings, shaders(), graph, graph.import_texture(frame_image), nullptr);
  const rg::RenderGraphTexture view =
      Bloom::resolve(settings, shaders(), graph, graph.import_texture(view_image),
                     {.blurred = &frame.working[1], .offset = {0.25f, 0.25f}, .scale = 0.5f});
  std::array<rg::RenderGraphBuffer, 2> copies{
      graph.create_buffer("Bloom test frame", frame.output.desc.size_in_bytes(),
                          {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage}),
      graph.create_buffer("Bloom test view", view.desc.size_in_bytes(),
                          {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage})};
  rg::PassBuilder(graph, "Bloom test copy frame").copy_texture_to_buffer(frame.output, copies[0]);
  rg::PassBuilder(graph, "Bloom test copy view").copy_texture_to_buffer(view, copies[1]);
  const std::uint64_t number = graph.enqueue_readback(copies, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents);
  const std::vector<Rgb> framed = small_float_texels(contents->buffers.at(0)->mapped_contents(), kSize);
  const std::vector<Rgb> viewed = small_float_texels(contents->buffers.at(1)->mapped_contents(), kView);
  // The frame glows over the whole rectangle, more towards the square.
  const Rgb& nearest = framed[16 * kSize + 16];
  const Rgb& farthest = framed[47 * kSize + 47];
  EXPECT_GT(nearest[1], 0.01f);
  EXPECT_GT(nearest[1], 2.0f * farthest[1]);
  std::size_t failures = 0;
  for (std::uint32_t y = 0; y < kView; ++y) {
    for (std::uint32_t x = 0; x < kView; ++x) {
      const Rgb& expected = framed[(y + 16) * kSize + x + 16];
      const Rgb& actual = viewed[y * kView + x];
      for (int c = 0; c < 3; ++c) {
        if (!near_small_float(actual[c], expected[c]) && failures++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << actual[c] << " != " << expected[c];
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace tavik_render_pass_bloom
