// The colours of the benchmark scene's textures as the real program shows
// them: `orsane` runs the inline path-tracing kind in its shipped preset and
// defaults at 320×180 with fixed timing, the sequence sized to five frames
// over its whole length, and stops after the frame of 12 s, the town square.
// Its lit colour before exposure and the output transform is compared with
// the colour the cook authors for two of the square's wall textures, brick
// and plaster, in the renderer's working space (ACEScg).
//
// Textures are authored in sRGB (Rec. 709 primaries) and the cook stores them
// converted once into the working space, under the sRGB curve their format
// decodes when sampled. Were that conversion skipped, or taken twice (once in
// the cook and again at load or in a shader), or the sRGB decode lost, the
// red brick would show more or less saturated against the near-white plaster
// beside it. The light's colour divides out in the ratio of two walls that
// face the same way under the same sun and sky: each channel of the brick's
// mean lit colour over the plaster's, as shares of their sum (r / (r + g + b)
// and so on), against the same shares of their cooked albedos. The light a
// wall reflects off its surface (its gloss, about 4 % of the light for a
// dielectric) takes the light's colour, not the texture's, and greys the dark
// brick's green and blue: the albedos are compared as (albedo + k) for the
// k from 0 to kMostGloss that fits best, and the largest share difference at
// that k lies within kBound. The albedo of a wall is its texture's mean
// (the texels as authored, decoded and converted) alone: the layered
// material's record holds a base colour or a texture, so the paint colour the
// cook gives each building's walls over their texture does not reach the
// frame (the square's plaster walls, painted pink and green apart in the
// cook, show one colour).
//
// The walls are those of the square's buildings in the grid the cook lays
// out, found by casting the frame's camera rays (the sequence's pose at 12 s,
// (-177.5, 8.4, -89.4) looking along (0.963, -0.022, -0.269), 0.87 rad
// vertically) against the buildings' footprints; each box lies inside one
// wall with a texel's margin. The middle 70 % of a box's texels by
// luminance are averaged, which leaves out the lit window panes, the dark
// glass and the thin lamp posts in front.
//
// Measured on lavapipe (the largest share difference, and the k fitted),
// brick over plaster: sunlit 0.0034 at k 0.022, shaded 0.0015 at 0.026 and
// 0.0013 at 0.030. The same frame against the Rec. 709 values taken as
// working-space ones 0.027 to 0.035 and against the values converted twice
// 0.034 to 0.045, both past the bound. Run against a private store whose
// cook skipped the conversion (textures and material colours in Rec. 709)
// the brick reads more saturated: 0.046 to 0.063 from the working-space
// albedos (the Rec. 709 values fit within 0.0042); against one whose cook
// converted twice, greyer: 0.022 to 0.026 (the twice-converted values fit
// within 0.0021); with the program sampling the BC7 textures without their
// sRGB decode, greyer and brighter: 0.029 to 0.038. The hybrid kind's frame
// of this view (the first after the view's cut) shows the brick much greyer
// than its albedo (0.036 to 0.081, measured outside the test) and is not
// what is compared here. The program run takes about a minute (100 s with
// the driver's shader cache cold).
//
// Untextured colours, the constant colours of a material, are authored in
// linear Rec. 709 and the cook stores them converted once as well. Their
// case holds the same view still ("9c2fbaaa7e5ff87a: 12", the sequence stood
// still) and lets the path tracer accumulate it (kStillFrame frames), as its
// surfaces are small: the car's paint (0.6, 0.05, 0.05), clear-coated, is
// the one untextured painted surface of the scene that shows over more than
// a few texels in any view of the sequence (the sign's board, 1.2 by 0.8 m,
// is seen edge-on here and from 65 m or more where it faces the camera, the
// window frames lie within a texel, the walker's skin is two texels wide).
// Its sunlit side, 5 by 3 texels below the sunlit plaster wall of building
// 10 and left of the walker, who stands in front of the car, is compared
// over that wall as the brick is: the plaster's texture measures the light's
// colour, its own conversion held by the case above. The coat reflects about
// 4 % of the light in the light's colour, fitted as the brick's gloss. The
// egg glows: the texels it covers whole show its radiance (8, 6, 3), a
// constant colour of its material, as the path tracer met it, and are
// compared channel by channel, within kGlowBound, with it converted once.
//
// Measured on lavapipe: the car over the plaster 0.0037 at gloss 0.041
// (0.0016 to 0.0019 stopped at frames 17 and 65, on eight threads), against
// the paint's Rec. 709 value 0.076 and its value converted twice 0.050; the
// egg's glow (7.078, 6.094, 3.438) against (7.085, 6.100, 3.432) cooked,
// 0.0017 apart, 0.146 from the Rec. 709 values and 0.095 from the values
// converted twice. Against a private store whose cook stored the material
// colours without the conversion (textures converted) the car reads 0.052
// from the working-space paint (the Rec. 709 paint fits within 0.0023) and
// the egg (8, 5.996, 2.998), 0.129; against one that converted them twice,
// 0.058 (the paint converted twice fits within 0.0070) and
// (6.574, 6.125, 3.795), 0.106. The run takes about a minute.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark_scene.hpp"
#include "headless_run.hpp"
#include "still_view_measures.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;
namespace reference = tavik_color_space::testing;
using reference::Rgb;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
// With the sequence sized to five frames the run draws three frames of set-up
// and then 0, 6, 12, 18 and 24 s: it stops after the one of 12 s.
constexpr std::uint32_t kSequenceFrames = 5;
constexpr std::uint32_t kSquareFrame = 6;
// The size the cook makes the wall textures at.
constexpr std::uint32_t kTextureSize = 1024;

// The largest difference of a channel's share allowed at the best fitting
// gloss, and the gloss tried, as a share of the light.
constexpr double kBound = 0.012;
constexpr double kMostGloss = 0.08;
constexpr double kGlossStep = 0.001;
// The share of a box's texels left out at either end of its luminances.
constexpr double kTrimmed = 0.15;

// Texels [x0, x1) × [y0, y1) of one wall.
struct Box {
  const char* wall;
  std::uint32_t x0, y0, x1, y1;
};
// A brick wall and a plaster wall that face the same way.
struct Pair {
  Box brick;
  Box plaster;
};
constexpr Box kSunlitBrick{"building 9's brick, sunlit", 286, 66, 319, 91};
constexpr Box kShadedBrick{"building 18's brick, shaded", 111, 47, 150, 91};
constexpr Box kSunlitPlaster{"building 10's plaster, sunlit", 240, 71, 253, 79};
constexpr std::array<Pair, 3> kPairs{{
    {kSunlitBrick, kSunlitPlaster},
    {kShadedBrick, {"building 14's plaster, shaded", 193, 61, 214, 84}},
    {kShadedBrick, {"building 11's plaster, shaded", 222, 57, 231, 76}},
}};

// The still view of the square: the sequence held at 12 s, the path
// tracer's accumulation kept, stopped after kStillFrame frames.
constexpr const char* kStillSquare = "43e57067fd006f6a: true\n9c2fbaaa7e5ff87a: 12\n3a15a88d622919d8: false\n";
constexpr std::uint32_t kStillFrame = 33;
// The car's paint and the egg's radiance as the cook authors them, in linear
// Rec. 709.
constexpr Rgb kCarPaint{0.6, 0.05, 0.05};
constexpr Rgb kEggRadiance{8.0, 6.0, 3.0};
// The car's sunlit side, and the texels about the egg.
constexpr Box kSunlitCar{"the car's sunlit side", 238, 92, 243, 95};
constexpr Box kEgg{"the egg", 197, 85, 209, 97};
// Texels brighter than this are of the glowing egg; the sunlit plaster beside
// it reads below 1.
constexpr double kGlowing = 3.0;
// How far the glow's channels may depart from the radiance, as a share of it
// (its rgb9e5 record rounds by up to 0.2 %).
constexpr double kGlowBound = 0.01;

double luminance(const Rgb& c) { return 0.2722287 * c[0] + 0.6740818 * c[1] + 0.0536895 * c[2]; }

Rgb shares(const Rgb& c) {
  const double sum = c[0] + c[1] + c[2];
  return {c[0] / sum, c[1] / sum, c[2] / sum};
}

std::string text(const Rgb& c) {
  std::ostringstream out;
  out.precision(4);
  out << '(' << c[0] << ", " << c[1] << ", " << c[2] << ')';
  return out.str();
}

// The mean linear colour of the texture family's colour image as the cook
// authors it, in Rec. 709 primaries.
std::optional<Rgb> authored_mean(std::string_view family) {
  const auto images = tavik_scene_cook::family_images(family, kTextureSize);
  if (!images) return std::nullopt;
  std::array<double, 256> decoded{};
  for (std::size_t code = 0; code < decoded.size(); ++code) decoded[code] = reference::srgb_decode(code / 255.0);
  Rgb sum{};
  const std::size_t texels = images->color.size() / 4;
  for (std::size_t t = 0; t < texels; ++t) {
    for (std::size_t c = 0; c < 3; ++c) sum[c] += decoded[images->color[t * 4 + c]];
  }
  return Rgb{sum[0] / texels, sum[1] / texels, sum[2] / texels};
}

// The mean lit colour of a box's middle texels by luminance.
Rgb wall_mean(const std::vector<Rgb>& lit, const Box& box) {
  std::vector<Rgb> texels;
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    for (std::uint32_t x = box.x0; x < box.x1; ++x) texels.push_back(lit[std::size_t{y} * kWidth + x]);
  }
  std::ranges::sort(texels, {}, luminance);
  const auto cut = static_cast<std::size_t>(kTrimmed * static_cast<double>(texels.size()));
  Rgb sum{};
  for (std::size_t i = cut; i < texels.size() - cut; ++i) {
    for (std::size_t c = 0; c < 3; ++c) sum[c] += texels[i][c];
  }
  const auto count = static_cast<double>(texels.size() - 2 * cut);
  return {sum[0] / count, sum[1] / count, sum[2] / count};
}

// How far the measured shares of brick over plaster lie from those of the
// albedos `brick` and `plaster` with gloss k added to both, at the k that
// brings them closest.
struct Fit {
  double difference = 0.0;
  double gloss = 0.0;
};
Fit closest(const Rgb& measured, const Rgb& brick, const Rgb& plaster) {
  Fit best{1.0, 0.0};
  for (double k = 0.0; k <= kMostGloss + 1e-9; k += kGlossStep) {
    const Rgb expected = shares(
        {(brick[0] + k) / (plaster[0] + k), (brick[1] + k) / (plaster[1] + k), (brick[2] + k) / (plaster[2] + k)});
    double difference = 0.0;
    for (std::size_t c = 0; c < 3; ++c) difference = std::max(difference, std::abs(expected[c] - measured[c]));
    if (difference < best.difference) best = {difference, k};
  }
  return best;
}

// The lit colour before exposure and the output transform that a run below
// `work` saved, top row first; empty when it saved none of the frame's size.
std::vector<Rgb> lit_colour(const fs::path& work) {
  const std::vector<char> linear = file_written(work, "Orsane linear view.buffer");
  if (linear.size() != std::size_t{kWidth} * kHeight * 8) return {};
  std::vector<Rgb> lit(std::size_t{kWidth} * kHeight);
  for (std::size_t t = 0; t < lit.size(); ++t) {
    std::array<_Float16, 3> rgb;
    std::memcpy(rgb.data(), linear.data() + t * 8, sizeof(rgb));
    lit[t] = {double(rgb[0]), double(rgb[1]), double(rgb[2])};
  }
  return lit;
}

// The largest share by which `measured` departs from `expected`, per channel.
double largest_share_off(const Rgb& measured, const Rgb& expected) {
  double off = 0.0;
  for (std::size_t c = 0; c < 3; ++c) off = std::max(off, std::abs(measured[c] / expected[c] - 1.0));
  return off;
}

// Runs the path-tracing kind in `home`/`name` with `arguments` after the fixed
// timing's, saves its scene view as `png` (under "working-space-colour" in
// the working directory) and returns its lit colour; empty where the run
// failed or saved none of the frame's size.
std::vector<Rgb> run_square(const fs::path& home, const std::string& name, const std::vector<std::string>& arguments,
                            const std::string& png) {
  const fs::path work = home / name;
  fs::create_directories(work);
  std::vector<std::string> command = fixed_timing_run(ORSANE_PROGRAM, work, "path-tracing-inline", kWidth, kHeight);
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto ran =
      tavik_foundation::testing::run_process(command, {.environment = traced_headless_environment(home, "info")});
  EXPECT_TRUE(ran_to_success(ran));
  const fs::path saved = fs::current_path() / "working-space-colour" / png;
  EXPECT_TRUE(save_scene_view(work, kWidth, kHeight, saved));
  std::cout << name << ": " << saved.string() << '\n';
  return lit_colour(work);
}

TEST(WorkingSpaceColourGpuTest, TheSquaresBrickAndPlasterWallsShowTheirTexturesInTheWorkingSpace) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const std::optional<Rgb> brick_authored = authored_mean("brick");
  const std::optional<Rgb> plaster_authored = authored_mean("plaster");
  ASSERT_TRUE(brick_authored && plaster_authored) << "the cook makes no brick or plaster texture";

  const tavik_foundation::testing::TempDir home("orsane-working-space-colour");
  fs::create_directories(home.path() / "data" / "Vandrel" / "Tavik");
  const std::vector<Rgb> lit = run_square(
      home.path(), "square",
      {"--frames", std::to_string(kSequenceFrames), "--frame-sampling", "whole-sequence", "--determinism-frame",
       std::to_string(kSquareFrame), "--determinism-run", "0", "--determinism-save-image"},
      "path-tracing-inline-12s.png");
  ASSERT_EQ(lit.size(), std::size_t{kWidth} * kHeight) << "the lit colour";

  // The albedos as cooked (converted once), and two that are not: the Rec. 709
  // values taken as working-space ones, and the values converted twice.
  const auto converted = [](const Rgb& c) { return reference::linear_srgb_to_acescg(c); };
  const Rgb brick = converted(*brick_authored);
  const Rgb plaster = converted(*plaster_authored);
  std::cout << "cooked albedo: brick " << text(brick) << ", plaster " << text(plaster) << '\n';
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(std::string(pair.brick.wall) + " over " + pair.plaster.wall);
    const Rgb brick_lit = wall_mean(lit, pair.brick);
    const Rgb plaster_lit = wall_mean(lit, pair.plaster);
    ASSERT_GT(luminance(brick_lit), 0.01) << text(brick_lit);
    ASSERT_GT(luminance(plaster_lit), 0.01) << text(plaster_lit);
    const Rgb measured =
        shares({brick_lit[0] / plaster_lit[0], brick_lit[1] / plaster_lit[1], brick_lit[2] / plaster_lit[2]});
    const Fit cooked = closest(measured, brick, plaster);
    const Fit unconverted = closest(measured, *brick_authored, *plaster_authored);
    const Fit twice = closest(measured, converted(brick), converted(plaster));
    std::cout << pair.brick.wall << " " << text(brick_lit) << " over " << pair.plaster.wall << " " << text(plaster_lit)
              << ": shares " << text(measured) << "; from the cooked albedos " << cooked.difference << " at gloss "
              << cooked.gloss << ", from the Rec. 709 values " << unconverted.difference
              << ", from the values converted twice " << twice.difference << '\n';
    EXPECT_LE(cooked.difference, kBound) << "the walls' colours are not their cooked albedos'";
    EXPECT_GT(unconverted.difference, kBound) << "the bound passes the Rec. 709 values";
    EXPECT_GT(twice.difference, kBound) << "the bound passes the values converted twice";
  }
}

TEST(WorkingSpaceColourGpuTest, TheSquaresCarAndEggShowTheirUntexturedColoursInTheWorkingSpace) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const std::optional<Rgb> plaster_authored = authored_mean("plaster");
  ASSERT_TRUE(plaster_authored) << "the cook makes no plaster texture";

  const tavik_foundation::testing::TempDir home("orsane-untextured-colour");
  const fs::path settings = home.path() / "data" / "Vandrel" / "Tavik";
  fs::create_directories(settings);
  std::ofstream(settings / "dev.yaml") << kStillSquare;
  const std::vector<Rgb> lit = run_square(
      home.path(), "still",
      {"--determinism-frame", std::to_string(kStillFrame), "--determinism-run", "0", "--determinism-save-image"},
      "path-tracing-inline-still-12s.png");
  ASSERT_EQ(lit.size(), std::size_t{kWidth} * kHeight) << "the lit colour";

  const auto converted = [](const Rgb& c) { return reference::linear_srgb_to_acescg(c); };
  {
    SCOPED_TRACE(std::string(kSunlitCar.wall) + " over " + kSunlitPlaster.wall);
    const Rgb car_lit = wall_mean(lit, kSunlitCar);
    const Rgb plaster_lit = wall_mean(lit, kSunlitPlaster);
    ASSERT_GT(luminance(car_lit), 0.01) << text(car_lit);
    ASSERT_GT(luminance(plaster_lit), 0.01) << text(plaster_lit);
    const Rgb measured =
        shares({car_lit[0] / plaster_lit[0], car_lit[1] / plaster_lit[1], car_lit[2] / plaster_lit[2]});
    // The plaster as cooked throughout: its conversion is held above.
    const Rgb plaster = converted(*plaster_authored);
    const Fit cooked = closest(measured, converted(kCarPaint), plaster);
    const Fit unconverted = closest(measured, kCarPaint, plaster);
    const Fit twice = closest(measured, converted(converted(kCarPaint)), plaster);
    std::cout << kSunlitCar.wall << " " << text(car_lit) << " over " << kSunlitPlaster.wall << " " << text(plaster_lit)
              << ": shares " << text(measured) << "; from the cooked colours " << cooked.difference << " at gloss "
              << cooked.gloss << ", from the Rec. 709 values " << unconverted.difference
              << ", from the values converted twice " << twice.difference << '\n';
    EXPECT_LE(cooked.difference, kBound) << "the car's paint is not its cooked colour";
    EXPECT_GT(unconverted.difference, kBound) << "the bound passes the Rec. 709 values";
    EXPECT_GT(twice.difference, kBound) << "the bound passes the values converted twice";
  }
  {
    SCOPED_TRACE(kEgg.wall);
    // The median of the glowing texels, channel by channel: those the egg
    // covers whole, the most of them, hold its radiance; its edges less.
    std::array<std::vector<double>, 3> glowing;
    for (std::uint32_t y = kEgg.y0; y < kEgg.y1; ++y) {
      for (std::uint32_t x = kEgg.x0; x < kEgg.x1; ++x) {
        const Rgb& texel = lit[std::size_t{y} * kWidth + x];
        if (luminance(texel) <= kGlowing) continue;
        for (std::size_t c = 0; c < 3; ++c) glowing[c].push_back(texel[c]);
      }
    }
    ASSERT_GE(glowing[0].size(), 20u) << "the egg glows over too few texels";
    Rgb glow{};
    for (std::size_t c = 0; c < 3; ++c) {
      std::ranges::nth_element(glowing[c], glowing[c].begin() + glowing[c].size() / 2);
      glow[c] = glowing[c][glowing[c].size() / 2];
    }
    const Rgb cooked = converted(kEggRadiance);
    std::cout << "the egg's " << glowing[0].size() << " glowing texels " << text(glow) << ": from the cooked radiance "
              << text(cooked) << " " << largest_share_off(glow, cooked) << ", from the Rec. 709 values "
              << largest_share_off(glow, kEggRadiance) << ", from the values converted twice "
              << largest_share_off(glow, converted(cooked)) << '\n';
    EXPECT_LE(largest_share_off(glow, cooked), kGlowBound) << "the egg's glow is not its cooked radiance";
    EXPECT_GT(largest_share_off(glow, kEggRadiance), kGlowBound) << "the bound passes the Rec. 709 values";
    EXPECT_GT(largest_share_off(glow, converted(cooked)), kGlowBound) << "the bound passes the values converted twice";
  }
}

}  // namespace
}  // namespace orsane_program::testing
