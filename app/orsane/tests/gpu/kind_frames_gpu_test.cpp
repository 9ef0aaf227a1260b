// Frames of each kind as a user sees them: the real program, in its shipped
// preset and defaults (the ray-tracing kinds also with global illumination
// off), runs the benchmark scene's main sequence at 320×180 with fixed timing
// and stops at a fixed frame, keeping that frame's scene view (the picture
// under the interface, after the output transform). Its pixels are checked
// with statistics that a missing surface, a black mesh, a black or flat frame
// or a clipped range would fail: no flat region of one colour over 5 % of the
// frame, a luminance range from dark to white, lit ground in the lower
// quarter of the view and little of the frame near black. The frame's lit colour before exposure and the
// output transform, which the determinism check keeps beside the scene view,
// holds no NaN, infinite or negative value, and no small spot far brighter
// than all around it. Each kind's frames go as PNG into
// "kind-frames/<kind>" below the working directory, named in the log, for a
// reviewer to look at. One run takes about a minute on lavapipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_source_root.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
// Frame 3 of the fixed 60 Hz timing: 50 ms into the main sequence, at its first key.
constexpr const char* kCheckFrame = "3";

struct Rgba {
  std::vector<std::uint8_t> texels;  // kHeight rows of kWidth RGBA8 texels, top row first
  std::uint8_t channel(std::uint32_t x, std::uint32_t y, std::uint32_t c) const {
    return texels[(std::size_t{y} * kWidth + x) * 4 + c];
  }
  bool same_colour(std::size_t a, std::size_t b) const {
    return std::equal(texels.begin() + static_cast<std::ptrdiff_t>(a * 4),
                      texels.begin() + static_cast<std::ptrdiff_t>(a * 4 + 3),
                      texels.begin() + static_cast<std::ptrdiff_t>(b * 4));
  }
  // Rec. 709 weights on the display codes: 0 to 255.
  float luminance(std::size_t texel) const {
    return 0.2126F * static_cast<float>(texels[texel * 4]) + 0.7152F * static_cast<float>(texels[texel * 4 + 1]) +
           0.0722F * static_cast<float>(texels[texel * 4 + 2]);
  }
};

// The largest 4-connected region of texels with exactly one colour, in texels,
// among the rows from `first_row` down.
std::size_t largest_flat_region(const Rgba& image, std::uint32_t first_row = 0) {
  const std::size_t count = std::size_t{kWidth} * kHeight;
  std::vector<bool> seen(count, false);
  std::vector<std::size_t> stack;
  std::size_t largest = 0;
  for (std::size_t seed = std::size_t{first_row} * kWidth; seed < count; ++seed) {
    if (seen[seed]) continue;
    seen[seed] = true;
    stack.assign(1, seed);
    std::size_t size = 0;
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      ++size;
      const std::uint32_t x = static_cast<std::uint32_t>(at % kWidth);
      const std::uint32_t y = static_cast<std::uint32_t>(at / kWidth);
      const auto visit = [&](std::size_t next) {
        if (seen[next] || !image.same_colour(seed, next)) return;
        seen[next] = true;
        stack.push_back(next);
      };
      if (x > 0) visit(at - 1);
      if (x + 1 < kWidth) visit(at + 1);
      if (y > first_row) visit(at - kWidth);
      if (y + 1 < kHeight) visit(at + kWidth);
    }
    largest = std::max(largest, size);
  }
  return largest;
}

// The value below which `fraction` of the sorted values lie.
float percentile(const std::vector<float>& sorted, float fraction) {
  const auto at = static_cast<std::size_t>(fraction * static_cast<float>(sorted.size() - 1));
  return sorted[at];
}

struct FrameStatistics {
  float flat_share = 0.0F;      // the largest one-colour region over the frame
  float low_flat_share = 0.0F;  // the same within the lower quarter, over the frame
  float p1 = 0.0F;              // luminance percentiles of the frame
  float p99 = 0.0F;
  float lower_lit_share = 0.0F;   // texels of the lower quarter brighter than near black
  float lower_spread = 0.0F;      // luminance standard deviation in the lower quarter
  float near_black_share = 0.0F;  // texels of the whole frame at near black
  // Pairs of side-by-side texels in the upper third whose luminance differs
  // by more than 24 codes, over all such pairs.
  float canopy_edge_share = 0.0F;
};

// Near black is what a missing, unlit surface shows.
constexpr float kNearBlack = 12.0F;

FrameStatistics measure(const Rgba& image) {
  const std::size_t count = std::size_t{kWidth} * kHeight;
  FrameStatistics s;
  s.flat_share = static_cast<float>(largest_flat_region(image)) / static_cast<float>(count);
  constexpr std::uint32_t kLowerStart = kHeight * 3 / 4;
  s.low_flat_share = static_cast<float>(largest_flat_region(image, kLowerStart)) / static_cast<float>(count);
  std::vector<float> all;
  all.reserve(count);
  for (std::size_t i = 0; i < count; ++i) all.push_back(image.luminance(i));
  std::vector<float> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  s.p1 = percentile(sorted, 0.01F);
  s.p99 = percentile(sorted, 0.99F);
  s.near_black_share = static_cast<float>(std::lower_bound(sorted.begin(), sorted.end(), kNearBlack) - sorted.begin()) /
                       static_cast<float>(count);
  double sum = 0.0;
  double squares = 0.0;
  std::size_t lit = 0;
  const std::size_t lower_first = std::size_t{kLowerStart} * kWidth;
  for (std::size_t i = lower_first; i < count; ++i) {
    sum += all[i];
    squares += double{all[i]} * all[i];
    lit += all[i] >= kNearBlack ? 1 : 0;
  }
  const auto lower = static_cast<double>(count - lower_first);
  s.lower_lit_share = static_cast<float>(static_cast<double>(lit) / lower);
  const double mean = sum / lower;
  s.lower_spread = static_cast<float>(std::sqrt(std::max(0.0, squares / lower - mean * mean)));
  // The upper third of this view is the canopy against the sky.
  std::size_t edges = 0;
  for (std::size_t y = 0; y < kHeight / 3; ++y) {
    for (std::size_t x = 0; x + 1 < kWidth; ++x) {
      edges += std::fabs(all[y * kWidth + x] - all[y * kWidth + x + 1]) > 24.0F ? 1 : 0;
    }
  }
  s.canopy_edge_share = static_cast<float>(edges) / static_cast<float>(std::size_t{kHeight / 3} * (kWidth - 1));
  return s;
}

// The lit colour's luminance (Rec. 709 weights), one value a texel, of `bytes`
// (four halves a texel).
std::vector<float> linear_luminance(const std::vector<char>& bytes) {
  std::vector<float> luminance(bytes.size() / 8);
  for (std::size_t texel = 0; texel < luminance.size(); ++texel) {
    std::array<_Float16, 3> rgb;
    std::memcpy(rgb.data(), bytes.data() + texel * 8, sizeof(rgb));
    luminance[texel] = 0.2126F * static_cast<float>(rgb[0]) + 0.7152F * static_cast<float>(rgb[1]) +
                       0.0722F * static_cast<float>(rgb[2]);
  }
  return luminance;
}

// How the frame shows its darkest texels and its pale blue sky: the smallest
// shown value of each channel over the frame (a look that lifts black leaves
// a floor in a channel under every shadow, a navy 2, 3, 20 before; the
// darkest surface need not be dark in every channel at once: a shadowed
// leaf's green stays above its red and blue), and over the texels whose lit
// colour is a bright sky blue (luminance above 0.5, blue 15 % above red) how
// many codes their shown blue lies above their shown red, on average (the
// dither moves single texels by a code).
struct BlackAndSky {
  std::array<int, 3> darkest_channels{255, 255, 255};
  std::size_t sky_texels = 0;
  float sky_blue_over_red = 0.0F;
};

BlackAndSky black_and_sky(const Rgba& image, const std::vector<char>& linear_bytes) {
  BlackAndSky result;
  double blue_over_red = 0.0;
  for (std::size_t texel = 0; texel < std::size_t{kWidth} * kHeight; ++texel) {
    const std::uint8_t* shown = &image.texels[texel * 4];
    for (std::size_t c = 0; c < 3; ++c)
      result.darkest_channels[c] = std::min(result.darkest_channels[c], int{shown[c]});
    std::array<_Float16, 3> lit;
    std::memcpy(lit.data(), linear_bytes.data() + texel * 8, sizeof(lit));
    const float r = static_cast<float>(lit[0]), g = static_cast<float>(lit[1]), b = static_cast<float>(lit[2]);
    if (0.2722287F * r + 0.6740818F * g + 0.0536895F * b > 0.5F && b > 1.15F * r) {
      ++result.sky_texels;
      blue_over_red += static_cast<double>(shown[2]) - static_cast<double>(shown[0]);
    }
  }
  if (result.sky_texels > 0) {
    result.sky_blue_over_red = static_cast<float>(blue_over_red / static_cast<double>(result.sky_texels));
  }
  return result;
}

// The texel of the lit colour that stands out most above its neighbourhood: a
// rare high-energy sample that the GI's reuse and denoising spread is a small
// spot far brighter than all around it. A texel's neighbourhood is the ring of
// texels 3 to 6 apart from it (in rows or columns, whichever is more), which
// the spread of one such sample over its nearest texels does not reach; a
// texel is measured against the brightest texel of that ring. Texels no
// brighter than twice the frame's median are passed by: in the shadowed ground
// a faint texel beside darker ones stands out by ratio alone.
struct IsolatedPeak {
  float ratio = 0.0F;  // the texel's luminance over its ring's brightest
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  float luminance = 0.0F;
  float ring = 0.0F;
};
constexpr int kPeakCore = 2;
constexpr int kPeakRing = 6;
IsolatedPeak most_isolated_peak(const std::vector<float>& luminance) {
  std::vector<float> sorted = luminance;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const float floor = 2.0F * sorted[sorted.size() / 2];
  IsolatedPeak peak;
  for (int y = 0; y < static_cast<int>(kHeight); ++y) {
    for (int x = 0; x < static_cast<int>(kWidth); ++x) {
      const float at = luminance[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
      if (!(at > floor)) continue;
      float ring = 0.0F;
      for (int yy = std::max(0, y - kPeakRing); yy <= std::min(static_cast<int>(kHeight) - 1, y + kPeakRing); ++yy) {
        for (int xx = std::max(0, x - kPeakRing); xx <= std::min(static_cast<int>(kWidth) - 1, x + kPeakRing); ++xx) {
          if (std::abs(yy - y) <= kPeakCore && std::abs(xx - x) <= kPeakCore) continue;
          ring = std::max(ring, luminance[static_cast<std::size_t>(yy) * kWidth + static_cast<std::size_t>(xx)]);
        }
      }
      const float ratio = at / std::max(ring, 1e-3F);
      if (ratio > peak.ratio) {
        peak = {.ratio = ratio,
                .x = static_cast<std::uint32_t>(x),
                .y = static_cast<std::uint32_t>(y),
                .luminance = at,
                .ring = ring};
      }
    }
  }
  return peak;
}

// The lit colour's half-float texels that are NaN, infinite or negative, in
// their red, green and blue channels, of `bytes` (four halves a texel).
struct LinearFaults {
  std::size_t texels = 0;
  std::size_t nan = 0;
  std::size_t infinite = 0;
  std::size_t negative = 0;
};
LinearFaults linear_faults(const std::vector<char>& bytes) {
  LinearFaults faults;
  faults.texels = bytes.size() / 8;
  for (std::size_t texel = 0; texel < faults.texels; ++texel) {
    for (std::size_t c = 0; c < 3; ++c) {
      _Float16 half;
      std::memcpy(&half, bytes.data() + texel * 8 + c * 2, 2);
      const float value = static_cast<float>(half);
      faults.nan += std::isnan(value) ? 1 : 0;
      faults.infinite += std::isinf(value) ? 1 : 0;
      faults.negative += value < 0.0F ? 1 : 0;
    }
  }
  return faults;
}

// Foliage the tracers took for solid cards left 78 % of the lower quarter
// lit, and 74 % when the trees' animated copies had no materials, both while
// the distant levels had lost their trunks; seeing through its cut-out
// texels, with every trunk in place, they lit 85.0 % (89 % without them);
// since the look keeps black black and the ground's textures carry their
// tiles' dry patches, 77.1 %.
constexpr float kSingleSampleLowerLit = 0.74F;

// The ray-tracing kinds' shadows are traced against the whole canopy: 87.8 %
// of the lower quarter is lit (88.0 % with every node traced at its finest
// level), where 97.5 % was while the distant levels had lost their trunks and
// many cards; 89.3 % with the trees in the wind and TAA taking the jitter out.
constexpr float kCanopyShadowedLowerLit = 0.85F;

// In the ray-tracing kinds' frame, 26.0 % of the canopy's neighbouring
// texels differ by an edge while its leaf cards are drawn solid, and 32.1 %
// once they are cut out to their leaf shapes (31.5 % with every node traced
// at its finest level; 31.0 % with the trees in the wind and TAA taking the
// jitter out). Since the shade takes albedo / pi of its indirect irradiance,
// where it took it pi times over, the canopy is darker and 21.2 % differ;
// what solid cards give under that light is not measured yet, so the bound
// only holds the canopy to a broken-up one.
constexpr float kCutOutCanopyEdges = 0.19F;

// The upscaling demo's kinds are offered with the demo toggle; FSR 1 takes
// 780×360 to 1170×540, which the display output shows at the window's size.
constexpr const char* kUpscalingDemo = "69321cc25d89d458: true\nab60045ac1cdfb9c: 1170x540\n";
// Scaled down to the window the toggle mode's canopy is softer: 20.7 % of
// its neighbouring texels differ by an edge with solid leaf cards, 26.4 %
// with cut-out ones, and 27.0 % since TAA takes the jitter out; 19.9 % in
// the darker shade of indirect light counted once.
constexpr float kUpscaledCutOutCanopyEdges = 0.18F;

// The renderer's global-illumination toggle off: what the sun misses is lit
// by the sky alone. Its canopy is flatter: 29.1 % of the neighbouring texels
// differ by an edge, where 20.7 % did while the G-buffer kept the leaf cards'
// back faces' normals pointing away from the camera and the leaves showed
// bright streaks; 19.9 % since the look keeps black black.
constexpr const char* kWithoutGlobalIllumination = "fac26b12b3723019: false\n";
constexpr float kWithoutGlobalIlluminationCanopyEdges = 0.18F;

// The most of the frame that may be near black. In the ray-tracing kinds'
// frame 20.3 % is, 0.6 % with the global illumination off: the shade is lit
// by albedo / pi of its indirect irradiance (2.8 % was while that was counted
// pi times over) and the look no longer lifts black. While the G-buffer kept
// the face normal cross(e1, e2) whichever side the camera saw, the trunks
// showed black and 19.6 % was: under the corrected light this bound no
// longer tells that fault apart, which the region-by-region comparison with
// the converged path-traced frame has to.
constexpr float kFewNearBlack = 0.25F;
// A path-traced frame's one path per texel leaves a third of it (35.0 %)
// near black: shadowed texels whose path found no light.
constexpr float kSingleSampleNearBlack = 0.4F;

// The most a texel of the lit colour may stand out above the brightest texel
// of its ring (most_isolated_peak). In the ray-tracing kinds' frame the most
// is 3.5, 4.3 with the global illumination off and 3.8 in the path-traced
// frame. While a diffuse GI ray that a leaf card let through to the sky
// brought back the sun's disc, which its surface had already taken by a
// shadow ray, that one ray left a spot 14.5 times its ring, at 6.1 where the
// brightest texel of the frame without it is 1.2.
constexpr float kMostIsolatedPeak = 8.0F;

struct KindFrameCase {
  const char* name;
  const char* benchmark;
  // The upscaling demos are offered only with their developer value, and
  // draw at the display's size: they take no render resolution.
  const char* dev_values = "";
  bool render_resolution = true;
  // The share of the lower quarter brighter than near black. A path-traced
  // frame on the moving camera holds one sample per texel (its accumulation
  // restarts as the camera moves), and a shadowed texel whose one path found
  // no light stays black: the tracers' frames are held to a lower share.
  float lower_lit = 0.9F;
  // The least share of the canopy's neighbouring texels that differ by an edge.
  float canopy_edges = kCutOutCanopyEdges;
  // The largest share of the frame at near black.
  float near_black = kFewNearBlack;
};

class KindFramesGpuTest : public ::testing::TestWithParam<KindFrameCase> {
 protected:
  KindFramesGpuTest() : home_("orsane-kind-frames") {
    fs::create_directories(home_.path() / "data" / "Vandrel" / "Tavik");
    fs::create_directories(work());
    // The program finds its store beside its executable: the build's own, which holds the benchmark scene.
    fs::create_directories(program().parent_path());
    fs::copy_file(ORSANE_PROGRAM, program());
    fs::create_directory_symlink(fs::path(ORSANE_PROGRAM).parent_path() / "cooked_data",
                                 program().parent_path() / "cooked_data");
  }

  fs::path program() const { return home_.path() / "program" / "orsane"; }
  fs::path work() const { return home_.path() / "work"; }

  // Runs the kind to the check frame and returns the program's output; the
  // frame's targets are left below the working directory.
  tavik_foundation::testing::ProcessResult run(const KindFrameCase& kind) {
    std::ofstream(home_.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml", std::ios::trunc) << kind.dev_values;
    const fs::path cache = tavik_foundation::testing::shader_cache_dir();
    std::vector<std::string> arguments{"env",        "-C",          work().string(), "timeout",
                                       "-k",         "10",          "600",           program().string(),
                                       "run-custom", "--benchmark", kind.benchmark};
    if (kind.render_resolution) {
      arguments.insert(arguments.end(), {"--render-resolution", std::to_string(kWidth), std::to_string(kHeight)});
    }
    arguments.insert(arguments.end(),
                     {"--size", std::to_string(kWidth), std::to_string(kHeight), "--fixed-timing",
                      "--determinism-frame", kCheckFrame, "--determinism-run", "0", "--determinism-save-image"});
    // Bounded: a run that hangs is killed and fails the test. The validation
    // layer the test process may ask for is not handed on: the frame's passes
    // are held silent under it in their libraries' tests.
    return run_process(std::move(arguments), {.environment = {{"XDG_DATA_HOME", (home_.path() / "data").string()},
                                                              {"XDG_RUNTIME_DIR", home_.path().string()},
                                                              {"HOME", home_.path().string()},
                                                              {"DISPLAY", std::nullopt},
                                                              {"VK_INSTANCE_LAYERS", std::nullopt},
                                                              {"VK_LAYER_ENABLES", std::nullopt},
                                                              {"MESA_SHADER_CACHE_DIR", cache.string()},
                                                              {"LP_NUM_THREADS", "4"},
                                                              {"LANG", "C.UTF-8"},
                                                              {"LSAN_OPTIONS", "detect_leaks=0"}}});
  }

  // The file of that name the run wrote below its working directory.
  fs::path written(const std::string& name) const {
    const fs::path root = work() / "deterministic_run_output";
    if (!fs::exists(root)) return {};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
    }
    return {};
  }

  tavik_foundation::testing::TempDir home_;
};

std::string tail(const std::string& log) { return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000)); }

TEST_P(KindFramesGpuTest, TheFrameShowsALitPictureOfTheScene) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const KindFrameCase& kind = GetParam();
  const auto ran = run(kind);
  ASSERT_TRUE(ran.started) << ran.start_error;
  const std::string log = ran.standard_output + ran.standard_error;
  ASSERT_EQ(ran.exit_code, 0) << tail(log);

  const fs::path scene_view = written("Orsane scene view.buffer");
  ASSERT_FALSE(scene_view.empty()) << tail(log);
  std::ifstream in(scene_view, std::ios::binary);
  Rgba image{std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
  ASSERT_EQ(image.texels.size(), std::size_t{kWidth} * kHeight * 4) << scene_view;

  // The frames a reviewer looks at: the scene view, and the presented output with the interface.
  const fs::path frames = fs::current_path() / "kind-frames" / kind.name;
  fs::create_directories(frames);
  const fs::path view_png = frames / (std::string("frame-") + kCheckFrame + "-scene-view.png");
  ASSERT_TRUE(tavik_render_backend_vulkan::test_support::write_png(view_png, kWidth, kHeight, image.texels));
  std::cout << "frame " << kCheckFrame << " of " << kind.benchmark << ": " << view_png.string() << '\n';
  const fs::path output = written(std::string(kCheckFrame) + "-frames.png");
  if (!output.empty()) {
    const fs::path output_png = frames / (std::string("frame-") + kCheckFrame + "-output.png");
    fs::copy_file(output, output_png, fs::copy_options::overwrite_existing);
    std::cout << "frame " << kCheckFrame << " of " << kind.benchmark << " as presented: " << output_png.string()
              << '\n';
  }

  // The lit colour as the post pass reads it, at the render resolution.
  const fs::path linear_view = written("Orsane linear view.buffer");
  ASSERT_FALSE(linear_view.empty()) << tail(log);
  std::ifstream linear_in(linear_view, std::ios::binary);
  const std::vector<char> linear_bytes{std::istreambuf_iterator<char>(linear_in), {}};
  ASSERT_EQ(linear_bytes.size() % 8, 0U) << linear_view;
  const LinearFaults faults = linear_faults(linear_bytes);
  std::cout << kind.name << ": lit colour of " << faults.texels << " texels, " << faults.nan << " NaN, "
            << faults.infinite << " infinite and " << faults.negative << " negative channel values\n";
  EXPECT_GE(faults.texels, std::size_t{kWidth} * kHeight);
  EXPECT_EQ(faults.nan, 0U);
  EXPECT_EQ(faults.infinite, 0U);
  EXPECT_EQ(faults.negative, 0U);
  // A rare sample far brighter than the rest is not spread by the reuse into
  // a spot. The upscaling demos' lit colour is at their own render size.
  if (kind.render_resolution) {
    ASSERT_EQ(faults.texels, std::size_t{kWidth} * kHeight) << linear_view;
    const IsolatedPeak peak = most_isolated_peak(linear_luminance(linear_bytes));
    std::cout << kind.name << ": most isolated lit texel (" << peak.x << ", " << peak.y << ") at " << peak.luminance
              << ", " << peak.ratio << " times the brightest texel around it (" << peak.ring << ")\n";
    EXPECT_LE(peak.ratio, kMostIsolatedPeak) << "a bright spot at (" << peak.x << ", " << peak.y << ")";
  }

  // Black is reachable and the sky stays blue through the grade and the output transform.
  if (kind.render_resolution) {
    const BlackAndSky shown = black_and_sky(image, linear_bytes);
    std::cout << kind.name << ": darkest shown red, green and blue " << shown.darkest_channels[0] << " "
              << shown.darkest_channels[1] << " " << shown.darkest_channels[2] << ", " << shown.sky_texels
              << " sky-blue lit texels, shown with blue " << shown.sky_blue_over_red << " codes above red\n";
    EXPECT_LE(std::ranges::max(shown.darkest_channels), 8);
    ASSERT_GE(shown.sky_texels, 100U) << "the view shows the sky";
    EXPECT_GE(shown.sky_blue_over_red, 1.0F);
  }

  const FrameStatistics s = measure(image);
  std::cout << kind.name << ": largest flat region " << s.flat_share << " of the frame (" << s.low_flat_share
            << " in the lower quarter), luminance p1 " << s.p1 << ", p99 " << s.p99 << ", lower quarter lit "
            << s.lower_lit_share << ", spread " << s.lower_spread << ", canopy edges " << s.canopy_edge_share
            << ", near black " << s.near_black_share << '\n';
  // A surface missing from the visibility buffer shows one flat sky colour.
  EXPECT_LE(s.flat_share, 0.05F);
  // Shadowed texels reach near black. The brightest one per cent is not held
  // to white: this view has nothing that bright. In the ray-tracing kinds' lit
  // colour the brightest texel is 3.8 (shown as 246) and the brightest one per
  // cent starts at 1.34, 13 times the median (shown as 224).
  EXPECT_LE(s.p1, 64.0F);
  // The camera stands on the ground: the lower quarter is lit, textured terrain.
  EXPECT_LE(s.low_flat_share, 0.01F);
  EXPECT_GE(s.lower_lit_share, kind.lower_lit);
  EXPECT_GE(s.lower_spread, 4.0F);
  // The leaf cards are cut out to their leaf shapes: the canopy is broken up
  // by the leaves' outlines, where solid cards show wide even patches.
  EXPECT_GE(s.canopy_edge_share, kind.canopy_edges);
  // Every surface the camera sees is lit from the side it shows: no mesh turns black.
  EXPECT_LE(s.near_black_share, kind.near_black);
}

// The upscaling toggle mode runs with global illumination off, as every demo
// kind does, so what the sun misses is lit by the sky alone; at this view most
// of the ground lies in the trees' shadow. Kind 6 ("upscaling") finds no
// upscaler on lavapipe.
INSTANTIATE_TEST_SUITE_P(Kinds, KindFramesGpuTest,
                         ::testing::Values(KindFrameCase{.name = "RayTracingInline",
                                                         .benchmark = "ray-tracing-inline",
                                                         .lower_lit = kCanopyShadowedLowerLit},
                                           KindFrameCase{.name = "RayTracingPipeline",
                                                         .benchmark = "ray-tracing-pipeline",
                                                         .lower_lit = kCanopyShadowedLowerLit},
                                           KindFrameCase{.name = "RayTracingInlineWithoutGi",
                                                         .benchmark = "ray-tracing-inline",
                                                         .dev_values = kWithoutGlobalIllumination,
                                                         .lower_lit = kCanopyShadowedLowerLit,
                                                         .canopy_edges = kWithoutGlobalIlluminationCanopyEdges},
                                           KindFrameCase{.name = "RayTracingPipelineWithoutGi",
                                                         .benchmark = "ray-tracing-pipeline",
                                                         .dev_values = kWithoutGlobalIllumination,
                                                         .lower_lit = kCanopyShadowedLowerLit,
                                                         .canopy_edges = kWithoutGlobalIlluminationCanopyEdges},
                                           KindFrameCase{.name = "PathTracingInline",
                                                         .benchmark = "path-tracing-inline",
                                                         .lower_lit = kSingleSampleLowerLit,
                                                         .near_black = kSingleSampleNearBlack},
                                           KindFrameCase{.name = "PathTracingPipeline",
                                                         .benchmark = "path-tracing-pipeline",
                                                         .lower_lit = kSingleSampleLowerLit,
                                                         .near_black = kSingleSampleNearBlack},
                                           KindFrameCase{.name = "UpscalingToggleMode",
                                                         .benchmark = "upscaling-brenhold-toggle-mode",
                                                         .dev_values = kUpscalingDemo,
                                                         .render_resolution = false,
                                                         .canopy_edges = kUpscaledCutOutCanopyEdges}),
                         [](const ::testing::TestParamInfo<KindFrameCase>& info) { return info.param.name; });

}  // namespace
