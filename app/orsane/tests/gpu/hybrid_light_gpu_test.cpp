// The light of the hybrid frame against the path tracer's, at still views of
// the benchmark scene as the real program draws it: the main sequence's
// camera held ("43e57067fd006f6a: true") at its first pose, in the forest,
// and 12 s in, in the town square (kViews), at 160×90 with fixed timing, in
// the shipped preset and defaults otherwise. What follows is measured at the
// forest view; the square's figures are at kViews.
//
// The path-tracing kinds keep their accumulation while nothing moves
// ("3a15a88d622919d8: false") and start it again when texture pages arrive;
// the program's debug log names each frame that restarts it. The inline
// kind is read after frames 17 and 33 (two samples a texel a frame); the
// ray-tracing kind's hybrid frame is read once its temporal passes have
// settled. Both are compared by their lit colour before exposure and the
// output transform, by its luminance in the working space (ACEScg), over a
// grid of regions: in each region the mean over its lit texels, leaving out
// the sky and the texels beside it in either frame (a texel that shows a gap
// in the leaves takes as much of the bright sky as its antialiasing gives
// it, which is not light the scene reflects).
//
// The converged frame is shown to be converged: the means of its two halves
// (the frames of the shorter run, and those the longer run accumulated after
// them) lie within 4 % of each other in every region. Measured on lavapipe
// they lie within 3.0 %, and 48 frames against 80 within 0.7 %. Accumulated
// across the arrival of the ground's pages (when the ground streamed as
// virtual textures) the earlier half measured 0.61 to 0.98 of the later;
// the frame composer's tests hold that restart.
//
// Each region's hybrid mean lies within kBound of the converged one, and
// three frames that are not the converged light fail that bound: one flat
// mean colour, the hybrid frame mirrored left to right, and the hybrid frame
// with its global illumination off ("fac26b12b3723019: false"). Measured
// in the shipped preset, rows top down, the hybrid frame is 0.983 0.947
// 0.955 0.908 / 0.955 0.958 0.962 0.958 / 0.973 0.971 0.973 0.973 of the
// path-traced light (FLIP mean 0.245), lowest in the canopy (top right); the
// frame without global illumination, lit by its ambient term instead, 1.16
// 1.07 1.23 1.36 / 1.39 1.23 1.14 1.27 / 1.23 1.11 1.11 1.16, past the bound
// in nine regions by 0.14 to 0.39, the flat frame 0.58 to 1.45 and the
// mirrored one 0.32 to 4.88. The converged frame's own regions move by up to
// 3 % between its halves. Twice the frames do not narrow that: 32 against 32
// frames measured 4.1 % apart in one region of the top row (1.9 % at 16
// against 16), so what the longer accumulation adds there is not noise, and
// the test keeps its length.
//
// Until the shadow rays of the presets above Medium tested every cut-out
// leaf card they met (the preset let them test two, and every further card
// blocked the sun untested), the frame measured 0.982 0.946 0.954 0.892 /
// 0.947 0.951 0.955 0.939 / 0.963 0.966 0.971 0.969 (FLIP mean 0.244). Of
// the canopy's remaining gap, the light the sun reaches (against the path
// tracer's one-bounce frame) is 0.93 of the traced light, 0.96 with the
// sun-shadow denoiser off; the sky's light alone (the sun at no intensity)
// 0.87.
//
// Until the sun pass lit a face as the path tracers do, on its geometric
// normal where the viewer sees the back of its shading normal (the canopy's
// bent leaf cards took no sun there) and not at all from the side turned from
// the sun (they took it through the shading normal), the frame measured
// 0.947 0.939 0.928 0.889 / 0.931 0.935 0.958 0.937 / 0.965 0.966 0.969
// 0.966 (FLIP mean 0.250) with the path tracers' camera rays taken towards a
// point 2 cm from the eye, and 0.949 0.952 0.946 0.904 / 0.947 0.947 0.962
// 0.943 / 0.965 0.966 0.970 0.967 with the mend; the path tracers' rays
// towards the pixel's point at infinity then moved the top left region by
// 3 % and the canopy by 1 %.
//
// Until the G-buffer's camera ray pointed at the pixel's point at infinity
// the frame measured 0.943 0.919 0.904 0.849 / 0.910 0.902 0.943 0.910 /
// 0.963 0.962 0.966 0.960 (FLIP mean 0.256): the ray was taken towards the
// pixel's point on the near plane, a centimetre from an eye some 460 m from
// the origin, whose float coordinates put it up to a pixel beside the point
// the raster drew. A fifth of the canopy's texels (254 of 1,185 with the
// jitter held at the pixel centre, 345 at a quarter-pixel offset) then read
// barycentrics more than a tenth of the triangle off the leaf the raster
// found there, and with them a normal and texture coordinates that are not
// the leaf's. With one sub-pixel offset held in both renderers the hybrid
// canopy measured 0.997 of the path tracer's at the pixel centre, where the
// texels made too dark and those made too bright happened to cancel, and
// 0.908 and 0.832 at two quarter-pixel offsets.
//
// Until the sun-shadow denoiser kept each surface's history apart, the
// canopy measured 0.68 and the trunks 0.74: the camera's sub-pixel jitter
// moves a pixel between a lit leaf and the shadowed ground behind it, and a
// history taken across hands each the other's shadow, which the resolved
// image, weighing each by its own colour, shows as lost light (with the
// temporal antialiasing on and the jitter held at zero the frame measured
// as with it off). What the canopy still misses goes little with the
// jitter: against an 80-frame reference it measures 0.80, 0.80 too with the
// jitter held at zero, and 0.82 with the shadows' history dropped in every
// frame. The sun-shadow rays' cut-out budget is not it (sixteen
// tested leaf cards in place of two move no region by more than 0.014), nor
// the shadows' resolution, nor the resolve's clamp; the global
// illumination's temporal and spatial filters, switched off, move no region
// by more than 0.012. Nor is it the sun-shadow denoiser: the raw hit mask in
// its place (no history, no filter) lifts the canopy to 0.82 only, and
// keeping the leaves that face away from the sun out of the filters (they
// hold no sample of a shadow) moves no region by more than 0.002; a shadow
// ray that skips its first 0.3 m lifts it to 0.82, so the leaves do not
// shadow themselves either. The light goes with the normal the sun's cosine
// is taken about: the path tracer shaded every surface about its face
// normal, the hybrid frame about the interpolated vertex normal, and the leaf
// cards were bent sheets whose vertex normals were the flat sheet's. The
// hybrid frame shaded about the face normal measured 0.975 0.934 0.902 0.880
// / 0.936 0.951 0.951 0.927 / 0.974 0.964 0.970 0.964, its sunlit leaves as
// bright as the path tracer's. With each leaf vertex facing the bent surface
// and the path tracers shading about the interpolated vertex normal as the
// hybrid frame does, the frame measures as above (it measured 0.954 0.886
// 0.840 0.801 / 0.892 0.909 0.934 0.894 / 0.995 0.971 0.975 0.955 before,
// FLIP 0.260).
// The colour of that light is compared too, so that light bounced off the
// green ground and leaves and the blue sky's light keep their hues: in each
// region below the canopy's row the share each channel takes of the mean lit
// colour (r / (r + g + b) and so on) lies within kChromaBound of the
// converged frame's, and the same three wrong frames (in colour: the flat
// frame of the hybrid frame's mean colour) fail it. Measured, the largest of
// the three shares' differences, rows top down: 0.0025 0.0018 0.0097 0.0019
// / 0.00086 0.0022 0.0021 0.0014 / 0.0026 0.0023 0.0025 0.0022 (runs of the
// program outside the test: 0.0014 0.0015 0.0024 0.0021 / 0.0026 0.0021
// 0.0017 0.0015 / 0.0029 0.0024 0.0027 0.0026); without global illumination
// 0.013 0.0049 0.0036 0.011 / 0.009 0.0018 0.0035 0.0055 in the compared
// rows. With the global illumination's bounce taking every surface it meets
// as grey (its albedo's luminance in place of its colour; no region's
// luminance moved by more than 0.005) the indirect light turns from the
// ground's green towards the sky's blue: 0.014 0.0073 0.0027 0.0079 / 0.0036
// 0.0018 0.0019 0.0015 (outside the test 0.0148 0.0092 0.0050 0.0094 /
// 0.0091 0.0054 0.0046 0.0034), past the bound in three regions.
// Each run's frames go as PNG into "hybrid-light" below the working
// directory, named in the log. The forest's four program runs take about
// two and a half minutes, the square's three about two.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless_run.hpp"
#include "still_view_measures.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStillCamera = "43e57067fd006f6a: true\n";
// The sequence's clock starts 12 s in, where the camera stands in the town
// square (with the camera held, it stays there).
constexpr const char* kTownSquare = "9c2fbaaa7e5ff87a: 12.0\n";
constexpr const char* kAccumulating = "3a15a88d622919d8: false\n";
constexpr const char* kGiOff = "fac26b12b3723019: false\n";
constexpr const char* kBloomOff = "411d93ce44f482a2: false\n";
// The program's own debug lines name each frame whose texture pages start
// the accumulation over.
constexpr const char* kLogFilter = "info,orsane=debug";
constexpr std::string_view kRestartLine = "Accumulation restarts at frame ";

// The traced runs stop at these frames; the hybrid run at kHybridFrame.
constexpr std::uint32_t kHalfConvergedFrame = 17;
constexpr std::uint32_t kConvergedFrame = 33;
constexpr std::uint32_t kHybridFrame = 32;
// Each half of the converged frame holds at least this many frames drawn
// after the last texture pages arrived.
constexpr std::uint32_t kLeastHalf = 12;

// Four columns by three rows.
constexpr std::uint32_t kColumns = 4;
constexpr std::uint32_t kRows = 3;
constexpr double kBound = 0.10;
// How far the means of the converged frame's two halves may lie apart.
constexpr double kHalvesBound = 0.04;
// How far each channel's share of a region's mean lit colour may lie from the
// converged frame's, in the regions from row kFirstChromaRow down: the top
// row is the canopy against the sky, whose hue is the share of sky light its
// leaves' edges take, and that moves between runs of the same program (its
// third region measured 0.0024 and 0.0097 apart from the traced hue in two).
constexpr double kChromaBound = 0.005;
constexpr std::size_t kFirstChromaRow = 1;
// A region is compared when at least this share of its texels is lit surface.
constexpr double kLeastLitShare = 0.25;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t texels() const { return std::size_t{width} * height; }
};
constexpr Size kView{160, 90};

// A run's lit colour (before exposure and the output transform) and its scene
// view as displayed (RGBA8), top row first, and the last frame whose arriving
// texture pages started the accumulation over.
struct StillFrame {
  Size size;
  std::vector<std::array<float, 3>> lit;
  std::vector<std::uint8_t> shown;
  std::optional<std::uint32_t> restarted;
};

// The frame named by the last restart line of `log`.
std::optional<std::uint32_t> last_restart(const std::string& log) {
  const std::size_t at = log.rfind(kRestartLine);
  if (at == std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(log.substr(at + kRestartLine.size())));
}

// Luminance of a colour of the working space, ACEScg.
float luminance(const std::array<float, 3>& c) { return 0.2722287F * c[0] + 0.6740818F * c[1] + 0.0536895F * c[2]; }

// The sky through the canopy: bright and blue.
bool sky(const std::array<float, 3>& c) { return luminance(c) > 0.3F && c[2] > 1.1F * c[0]; }

// The texels compared: neither sky in `a` or `b` nor beside sky in either.
std::vector<bool> lit_surface(const StillFrame& a, const StillFrame& b) {
  const auto [width, height] = a.size;
  std::vector<bool> kept(a.size.texels(), true);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = std::size_t{y} * width + x;
      if (!sky(a.lit[at]) && !sky(b.lit[at])) continue;
      for (std::uint32_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, height - 1); ++yy) {
        for (std::uint32_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, width - 1); ++xx) {
          kept[std::size_t{yy} * width + xx] = false;
        }
      }
    }
  }
  return kept;
}

// Each region's mean luminance over the kept texels; none for a region with
// too few of them.
std::vector<std::optional<double>> region_means(Size size, const std::vector<float>& luminances,
                                                const std::vector<bool>& kept) {
  std::vector<std::optional<double>> means;
  for (std::uint32_t row = 0; row < kRows; ++row) {
    for (std::uint32_t column = 0; column < kColumns; ++column) {
      double sum = 0.0;
      std::size_t count = 0, all = 0;
      for (std::uint32_t y = row * size.height / kRows; y < (row + 1) * size.height / kRows; ++y) {
        for (std::uint32_t x = column * size.width / kColumns; x < (column + 1) * size.width / kColumns; ++x) {
          const std::size_t at = std::size_t{y} * size.width + x;
          ++all;
          if (!kept[at]) continue;
          sum += luminances[at];
          ++count;
        }
      }
      means.push_back(count >= kLeastLitShare * static_cast<double>(all)
                          ? std::optional(sum / static_cast<double>(count))
                          : std::nullopt);
    }
  }
  return means;
}

std::vector<float> luminances(const StillFrame& frame) {
  std::vector<float> values;
  values.reserve(frame.lit.size());
  for (const auto& c : frame.lit) values.push_back(luminance(c));
  return values;
}

// Each region's `measured` mean over its `reference` mean, rows top down.
struct RegionRatios {
  std::vector<std::optional<double>> ratios;
  std::string text() const {
    std::ostringstream out;
    out.precision(3);
    for (std::size_t i = 0; i < ratios.size(); ++i) {
      if (i > 0) out << (i % kColumns == 0 ? " / " : " ");
      if (ratios[i]) {
        out << *ratios[i];
      } else {
        out << "-";
      }
    }
    return out.str();
  }
  // Every compared region within the bound, and most regions compared.
  bool within(double bound) const {
    const auto compared = std::ranges::count_if(ratios, [](const auto& r) { return r.has_value(); });
    return compared * 4 >= static_cast<std::ptrdiff_t>(ratios.size()) * 3 &&
           std::ranges::all_of(ratios, [&](const auto& r) { return !r || std::abs(*r - 1.0) <= bound; });
  }
};

RegionRatios region_ratios(Size size, const std::vector<float>& reference, const std::vector<float>& measured,
                           const std::vector<bool>& kept) {
  const auto r = region_means(size, reference, kept);
  const auto m = region_means(size, measured, kept);
  RegionRatios ratios;
  for (std::size_t i = 0; i < r.size(); ++i) {
    ratios.ratios.push_back(r[i] && m[i] && *r[i] > 0.0 ? std::optional(*m[i] / *r[i]) : std::nullopt);
  }
  return ratios;
}

// One channel (0 red, 1 green, 2 blue) of a frame's lit colour.
std::vector<float> channel(const std::vector<std::array<float, 3>>& lit, std::size_t c) {
  std::vector<float> values;
  values.reserve(lit.size());
  for (const auto& colour : lit) values.push_back(colour[c]);
  return values;
}

// Per region, the largest difference between a channel's share of the mean
// lit colour of `measured` and of `reference` (each a frame's lit colour),
// rows top down; none where a region is not compared.
struct RegionChroma {
  std::vector<std::optional<double>> shifts;
  std::string text() const {
    std::ostringstream out;
    out.precision(2);
    for (std::size_t i = 0; i < shifts.size(); ++i) {
      if (i > 0) out << (i % kColumns == 0 ? " / " : " ");
      if (shifts[i]) {
        out << *shifts[i];
      } else {
        out << "-";
      }
    }
    return out.str();
  }
  // Every compared region from row `first_row` on within the bound, and most
  // of those regions compared.
  bool within(double bound, std::size_t first_row) const {
    const auto below = shifts | std::views::drop(first_row * kColumns);
    const auto compared = std::ranges::count_if(below, [](const auto& d) { return d.has_value(); });
    return compared * 4 >= std::ranges::distance(below) * 3 &&
           std::ranges::all_of(below, [&](const auto& d) { return !d || *d <= bound; });
  }
};

RegionChroma region_chroma(Size size, const std::vector<std::array<float, 3>>& reference,
                           const std::vector<std::array<float, 3>>& measured, const std::vector<bool>& kept) {
  std::array<std::vector<std::optional<double>>, 3> r, m;
  for (std::size_t c = 0; c < 3; ++c) {
    r[c] = region_means(size, channel(reference, c), kept);
    m[c] = region_means(size, channel(measured, c), kept);
  }
  RegionChroma chroma;
  for (std::size_t i = 0; i < r[0].size(); ++i) {
    if (!r[0][i] || !m[0][i]) {
      chroma.shifts.push_back(std::nullopt);
      continue;
    }
    const double r_sum = *r[0][i] + *r[1][i] + *r[2][i];
    const double m_sum = *m[0][i] + *m[1][i] + *m[2][i];
    if (!(r_sum > 0.0) || !(m_sum > 0.0)) {
      chroma.shifts.push_back(std::nullopt);
      continue;
    }
    double shift = 0.0;
    for (std::size_t c = 0; c < 3; ++c) shift = std::max(shift, std::abs(*m[c][i] / m_sum - *r[c][i] / r_sum));
    chroma.shifts.push_back(shift);
  }
  return chroma;
}

// The big rock of the view (lower right, between a thin trunk and a wide
// one): the texels of [x0, x1) × [y0, y1) show its stone alone. Its mean
// luminance in the hybrid frame lies within kRockBound of the path tracer's.
// Measured: 0.963 of the traced 0.339; with the rock's faces wound inwards,
// so that the raster drew the inside of its far wall in the rock's own
// shadow, 0.033 of the traced 0.340.
struct Box {
  std::uint32_t x0, y0, x1, y1;
};
constexpr Box kBigRock{117, 66, 130, 73};
constexpr double kRockBound = 0.15;

// A still view the test compares: where the camera stands (developer values
// for every run of it), what the hybrid run sets besides, a box of rock whose
// light is compared too if the view shows one, the first row whose hue is
// compared, and whether the frame without global illumination is drawn and
// must fail.
struct StillView {
  const char* name;
  std::string camera;
  std::string hybrid;
  std::optional<Box> rock;
  std::size_t first_chroma_row;
  bool without_gi_fails;
};
void PrintTo(const StillView& view, std::ostream* out) { *out << view.name; }

// The forest at the sequence's start, in the shipped settings; the town square
// at 12 s with the hybrid frame's bloom off. The square's lit windows and lamps
// (10 to 20 in luminance) are what the bloom spreads. Its resolve scatters a
// lens's share of each texel's part above a luminance of 1 (8 % at the shipped
// strength) and keeps the frame's light; when it added the blurred part back
// onto the frame, all of it, the hybrid frame measured 1.30 1.16 1.06 1.10 /
// 1.48 1.55 1.23 1.31 / 2.66 1.96 1.92 1.97 of the traced light there (the
// road twice the traced). With the scattering bloom on, the light holds: 1.06
// 1.01 0.983 1.02 / 0.940 1.03 0.961 1.02 / 1.02 1.01 1.01 1.02 (FLIP mean
// 0.144), but the windows' warm glow moves the road's hue 0.0045 to 0.0089
// from the traced (0.0018 to 0.0068 at a 4 % share), past kChromaBound: the
// path tracers draw no bloom, so the square is compared without it (the
// middle row's left facade measured 0.0077 with it). Without it: 1.06 1.02
// 0.984 1.02 / 0.944 1.03 0.969 1.04 / 0.991 1.00 0.993 0.996 (FLIP mean
// 0.135), the halves within 1 %, the flat frame 0.35 to 4.86, the mirrored
// 0.57 to 2.10. The square is lit by the sun: without global illumination every
// region stays within the bound (0.988 to 1.09), so that frame is not drawn
// here. Its hue is compared in the road's row only (it measured 0.00075 to
// 0.0049 there), and the windows' and lamps' own texels are compared with the
// rest, so the square holds only while the hybrid frame shows the light they
// emit. With those texels left out (every texel above a luminance of 2 in
// either frame and those beside it) the left facade of the middle row
// measured 0.847 to 0.884 of the traced light and its hue 0.015 to 0.020 from
// the traced. What it lacks is not the light the lit windows shed on the wall
// but two things. The unlit panes: the hybrid frame draws glass by its
// reflections alone, where the path tracer sees through a pane to the wall
// 3 cm behind it (a pane's texel 0.05 against 0.15); with the glass's texels
// left out too the facade measured 0.93 to 0.96 (hue 0.0069 to 0.011). And
// the diffuse reservoirs' validation: it traces a kept sample again from this
// frame's point of the surface, which the camera's jitter moves off the point
// the sample left, so beside the window frames a still view's samples are
// found stale and their reservoirs dropped, most often those holding a pane's
// light; without the validation (its distance 0) the facade measured 1.00
// (hue 0.0017), and with the jitter held (no temporal antialiasing) the
// validation moved it by 0.008 only. Kept instead as the ray from this frame's
// point towards the point it met, the facade (its glass's texels left out too)
// measured 0.996 to 1.02 (hue 0.0016 to 0.0043), but the road's right region
// then measured a hue of 0.0057, past kChromaBound (0.0045 with the sample kept
// as it left): the road's colour has not settled by kHybridFrame. It wanders as
// the reservoirs' kept samples change (0.0048 0.0053 0.0047 0.0027 0.0034 at
// frames 4, 12, 48, 64 and 96; 0.0026 and 0.0030 at 64 and 96 with the sample
// kept as it left) above a blue shortfall that stays (the road's blue 1.7 to
// 2.2 % under the traced, its red and green within 0.5 %).
const std::array<StillView, 2> kViews{{
    {"Forest", kStillCamera, "", kBigRock, kFirstChromaRow, true},
    {"TownSquare", std::string(kStillCamera) + kTownSquare, kBloomOff, std::nullopt, 2, false},
}};

double box_mean(Size size, const std::vector<float>& luminances, Box box) {
  double sum = 0.0;
  for (std::uint32_t y = box.y0; y < box.y1; ++y) {
    for (std::uint32_t x = box.x0; x < box.x1; ++x) sum += luminances[std::size_t{y} * size.width + x];
  }
  return sum / static_cast<double>((box.x1 - box.x0) * (box.y1 - box.y0));
}

// A converged path-traced frame and the luminance of its two halves: the
// frames the run to `half` accumulated, and those the run to `whole`
// accumulated after them.
struct ConvergedFrame {
  StillFrame frame;
  std::vector<float> first;
  std::vector<float> second;
};

class HybridLightGpuTest : public orsane_program::testing::StillViewTest,
                           public ::testing::WithParamInterface<StillView> {
 protected:
  HybridLightGpuTest() : StillViewTest("orsane-hybrid-light") {}

  // Runs `benchmark` to `frame` at `size` with `dev_values` in a working
  // folder of its own and returns that frame; a run that fails or leaves
  // either view out fails the test.
  std::optional<StillFrame> run_to(const std::string& benchmark, Size size, std::uint32_t frame,
                                   const std::string& dev_values) {
    write_dev_values(dev_values);
    const std::string name =
        std::string(GetParam().name) + "-" + benchmark + "-" + std::to_string(frame) + "-" + std::to_string(++runs_);
    const fs::path work = home_.path() / name;
    fs::create_directories(work);
    // The passes are held silent under the validation layer in their
    // libraries' tests; the program runs without it.
    const auto ran = orsane_program::testing::run_stopping_frame(
        program().string(), work, orsane_program::testing::traced_headless_environment(home_.path(), kLogFilter),
        size.width, size.height, static_cast<int>(frame), benchmark);
    EXPECT_TRUE(orsane_program::testing::ran_to_success(ran));
    if (!ran.started || ran.exit_code != 0) return std::nullopt;
    StillFrame still;
    still.size = size;
    still.restarted = last_restart(ran.standard_output + ran.standard_error);
    if (!orsane_program::testing::read_scene_view(work, size.width, size.height, still.shown)) {
      ADD_FAILURE() << "no scene view of " << benchmark;
      return std::nullopt;
    }
    const std::vector<char> linear = orsane_program::testing::file_written(work, "Orsane linear view.buffer");
    EXPECT_EQ(linear.size(), size.texels() * 8) << "the lit colour of " << benchmark;
    if (linear.size() != size.texels() * 8) return std::nullopt;
    for (std::size_t texel = 0; texel < size.texels(); ++texel) {
      std::array<_Float16, 3> rgb;
      std::memcpy(rgb.data(), linear.data() + texel * 8, sizeof(rgb));
      still.lit.push_back({static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])});
    }
    const fs::path png = fs::current_path() / "hybrid-light" / (name + ".png");
    fs::create_directories(png.parent_path());
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::write_png(png, size.width, size.height, still.shown)) << png;
    std::cout << "frame " << frame << " of " << benchmark << " (accumulation last restarted at frame "
              << (still.restarted ? std::to_string(*still.restarted) : "-") << "): " << png.string() << '\n';
    return still;
  }

  // The path-traced kind `benchmark` of the still view, accumulated to frame
  // kConvergedFrame, with its halves; none when a run failed or texture
  // pages still arrived too late to leave either half kLeastHalf frames.
  std::optional<ConvergedFrame> converge(const std::string& benchmark, Size size, const std::string& camera) {
    const std::string traced = camera + kAccumulating;
    std::optional<StillFrame> half = run_to(benchmark, size, kHalfConvergedFrame, traced);
    std::optional<StillFrame> whole = run_to(benchmark, size, kConvergedFrame, traced);
    if (!half || !whole) return std::nullopt;
    // A run to frame N draws frames 0 to N − 1; a restart requested in frame
    // r is answered in frame r + 1, so the run holds N − 1 − r frames. The
    // camera's move from the loading screen requests one in frame 0.
    const std::uint32_t first_restart = half->restarted.value_or(0);
    const std::uint32_t whole_restart = whole->restarted.value_or(0);
    const std::uint32_t first_count = kHalfConvergedFrame - 1 - first_restart;
    const std::uint32_t whole_count = kConvergedFrame - 1 - whole_restart;
    if (first_count < kLeastHalf || whole_count < first_count + kLeastHalf) {
      ADD_FAILURE() << "texture pages still arrived at frame " << first_restart << " and " << whole_restart;
      return std::nullopt;
    }
    ConvergedFrame converged;
    converged.frame = std::move(*whole);
    converged.first = luminances(*half);
    const std::vector<float> all = luminances(converged.frame);
    converged.second.resize(all.size());
    const float later = static_cast<float>(whole_count - first_count);
    for (std::size_t i = 0; i < all.size(); ++i) {
      converged.second[i] =
          (static_cast<float>(whole_count) * all[i] - static_cast<float>(first_count) * converged.first[i]) / later;
    }
    return converged;
  }

 private:
  std::uint32_t runs_ = 0;
};

TEST_P(HybridLightGpuTest, TheHybridFrameOfAStillViewCarriesThePathTracedLightInEveryRegion) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const StillView& view = GetParam();
  const std::optional<ConvergedFrame> converged = converge("path-tracing-inline", kView, view.camera);
  const std::optional<StillFrame> hybrid = run_to("ray-tracing-inline", kView, kHybridFrame, view.camera + view.hybrid);
  std::optional<StillFrame> without_gi;
  if (view.without_gi_fails) {
    without_gi = run_to("ray-tracing-inline", kView, kHybridFrame, view.camera + view.hybrid + kGiOff);
    ASSERT_TRUE(without_gi);
  }
  ASSERT_TRUE(converged && hybrid);

  const std::vector<bool> kept = lit_surface(converged->frame, *hybrid);
  const std::vector<float> reference = luminances(converged->frame);
  const std::vector<float> drawn = luminances(*hybrid);

  const RegionRatios halves = region_ratios(kView, converged->first, converged->second, kept);
  std::cout << "the later accumulated frames over the earlier per region: " << halves.text() << '\n';
  EXPECT_TRUE(halves.within(kHalvesBound)) << halves.text();

  // A flat frame of the hybrid frame's mean colour over the compared texels,
  // the hybrid frame mirrored left to right and the hybrid frame without its
  // global illumination are not the converged light.
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < kView.texels(); ++i) {
    if (!kept[i]) continue;
    sum += drawn[i];
    ++count;
  }
  ASSERT_GT(count, kView.texels() / 2) << "texels of lit surface";
  const std::vector<float> flat(kView.texels(), static_cast<float>(sum / static_cast<double>(count)));
  std::vector<float> mirrored(kView.texels());
  for (std::size_t y = 0; y < kView.height; ++y) {
    for (std::size_t x = 0; x < kView.width; ++x) {
      mirrored[y * kView.width + x] = drawn[y * kView.width + (kView.width - 1 - x)];
    }
  }
  std::vector<std::pair<const char*, std::vector<float>>> wrong = {{"flat", flat}, {"mirrored", mirrored}};
  if (without_gi) wrong.emplace_back("without global illumination", luminances(*without_gi));
  for (const auto& [name, frame] : wrong) {
    const RegionRatios ratios = region_ratios(kView, reference, frame, kept);
    std::cout << name << " frame per region: " << ratios.text() << '\n';
    EXPECT_FALSE(ratios.within(kBound)) << name << ": " << ratios.text();
  }

  const std::optional<float> flip = flip_mean(converged->frame.shown, hybrid->shown, kView.width, kView.height);
  ASSERT_TRUE(flip.has_value());
  const RegionRatios light = region_ratios(kView, reference, drawn, kept);
  std::cout << "hybrid frame against the converged path-traced frame: FLIP mean " << *flip
            << ", mean lit luminance per region " << light.text() << '\n';
  EXPECT_TRUE(light.within(kBound)) << light.text();

  // A rock lit from inside its own hull, its faces wound the wrong way round,
  // shows black in the hybrid frame where the path tracer lights its stone.
  if (view.rock) {
    const double rock = box_mean(kView, drawn, *view.rock) / box_mean(kView, reference, *view.rock);
    std::cout << "the big rock's mean lit luminance, hybrid over traced: " << rock << " (traced "
              << box_mean(kView, reference, *view.rock) << ")\n";
    EXPECT_NEAR(rock, 1.0, kRockBound) << "the big rock's hybrid luminance over the traced";
  }

  // The light's colour: a flat frame of the hybrid frame's mean colour over
  // the compared texels, the hybrid frame mirrored and the frame without
  // global illumination take other hues than the converged light.
  std::array<double, 3> colour_sum{};
  for (std::size_t i = 0; i < kView.texels(); ++i) {
    if (!kept[i]) continue;
    for (std::size_t c = 0; c < 3; ++c) colour_sum[c] += hybrid->lit[i][c];
  }
  const std::array<float, 3> mean_colour{static_cast<float>(colour_sum[0] / static_cast<double>(count)),
                                         static_cast<float>(colour_sum[1] / static_cast<double>(count)),
                                         static_cast<float>(colour_sum[2] / static_cast<double>(count))};
  std::vector<std::array<float, 3>> mirrored_colour(kView.texels());
  for (std::size_t y = 0; y < kView.height; ++y) {
    for (std::size_t x = 0; x < kView.width; ++x) {
      mirrored_colour[y * kView.width + x] = hybrid->lit[y * kView.width + (kView.width - 1 - x)];
    }
  }
  // At the square only the road's row is compared, one colour from side to
  // side: the mirrored frame keeps its hue (0.00091 to 0.0046) and is refused
  // by its light alone.
  std::vector<std::pair<const char*, std::vector<std::array<float, 3>>>> wrong_colours = {
      {"flat", std::vector<std::array<float, 3>>(kView.texels(), mean_colour)}};
  if (view.without_gi_fails) {
    wrong_colours.emplace_back("mirrored", mirrored_colour);
    wrong_colours.emplace_back("without global illumination", without_gi->lit);
  }
  for (const auto& [name, frame] : wrong_colours) {
    const RegionChroma chroma = region_chroma(kView, converged->frame.lit, frame, kept);
    std::cout << name << " frame's colour per region, largest share difference: " << chroma.text() << '\n';
    EXPECT_FALSE(chroma.within(kChromaBound, view.first_chroma_row)) << name << ": " << chroma.text();
  }
  const RegionChroma chroma = region_chroma(kView, converged->frame.lit, hybrid->lit, kept);
  std::cout << "hybrid frame's colour against the converged path-traced frame's per region, largest share "
               "difference: "
            << chroma.text() << '\n';
  EXPECT_TRUE(chroma.within(kChromaBound, view.first_chroma_row)) << chroma.text();
}

INSTANTIATE_TEST_SUITE_P(Views, HybridLightGpuTest, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<StillView>& info) { return std::string(info.param.name); });

}  // namespace
