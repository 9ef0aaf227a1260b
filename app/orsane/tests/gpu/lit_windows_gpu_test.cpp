// The lit windows of the town square as the real program draws them: the
// main sequence's camera held at its pose 12 s in ("9c2fbaaa7e5ff87a: 12",
// "43e57067fd006f6a: true") at 160×90 with fixed timing, in the shipped
// preset and defaults otherwise. The inline path tracer accumulates eight
// frames (16 samples a texel; "3a15a88d622919d8: false"), the hybrid frame of
// the ray-tracing kind is read once its temporal passes have settled.
//
// A lit pane emits what the cook gave its material: (12, 9 w, 5 w) in
// Rec. 709 for a building's warmth w from 0.7 to 1, stored in the working
// space (ACEScg): red 9.66 to 10.65, green 6.66 to 9.16, blue 3.98 to 5.58.
// A window shows as a few texels brighter than any lit surface (luminance
// above 3; the brightest sunlit facades reach 2.6) whose brightest one the
// pane covers whole. Each frame's lit windows are the groups of such texels
// whose brightest texel holds the pane's radiance, within 15 % of that range
// (the hybrid frame's bloom moves 8 % of a pane's light above its threshold
// into the glow around it, the white pane reflects about 0.5, half floats
// round); a pane lit only by the sky and the sun reads about 0.5 and a dark
// one less. Measured: the path tracer's fully covered pane texels hold the
// cooked radiance within its stored rounding ((10.50, 8.81, 5.34),
// (9.69, 6.69, 4.00)); the hybrid's brightest pane texels read 4 to 14 %
// below them ((9.5, 7.9, 4.9), (9.0, 6.4, 4.0)). A pane's group means 0.7 to
// 0.9 of its radiance in both: at this size a pane is two or three texels
// wide and its border texels are partly frame and wall.
// Measured: 20 lit windows in the traced frame and 13 in the hybrid frame,
// each of these at a bright group of the traced one (the traced frame's
// further ones are far panes a texel wide, which its 16 samples find and the
// hybrid's one may miss); with the hybrid frame's emitted light left out of
// its compositing, none in the hybrid frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "still_view_measures.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;

// The square 12 s into the main sequence, the view held there.
constexpr const char* kSquare = "43e57067fd006f6a: true\n9c2fbaaa7e5ff87a: 12\n";
// And the path tracer's accumulation kept while nothing moves.
constexpr const char* kAccumulating = "3a15a88d622919d8: false\n";
// The traced frame holds eight accumulated frames (its first one's samples are
// dropped); the hybrid frame is read once TAA and exposure have settled.
constexpr std::uint32_t kTracedFrame = 9;
constexpr std::uint32_t kHybridFrame = 16;

// The lit panes' radiance as cooked, per channel the least and the most over
// the buildings' warmth, and the share either side a lit window may depart.
constexpr std::array<float, 3> kPaneLeast{9.66F, 6.66F, 3.98F};
constexpr std::array<float, 3> kPaneMost{10.65F, 9.16F, 5.58F};
constexpr float kPaneMargin = 0.15F;
// Brighter than any surface the sun and the sky light.
constexpr float kEmitterLuminance = 3.0F;
// Lit windows each frame shows at least.
constexpr std::size_t kLeastWindows = 8;

float luminance(const std::vector<float>& lit, std::size_t texel) {
  return 0.2722287F * lit[texel * 3] + 0.6740818F * lit[texel * 3 + 1] + 0.0536895F * lit[texel * 3 + 2];
}

// A lit window: the bounds of its group of emitter-bright texels and the
// colour of its brightest texel.
struct Window {
  std::uint32_t x0, y0, x1, y1;
  std::array<float, 3> brightest;
};

bool holds_pane_radiance(const std::array<float, 3>& colour) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (colour[c] < kPaneLeast[c] * (1.0F - kPaneMargin) || colour[c] > kPaneMost[c] * (1.0F + kPaneMargin)) {
      return false;
    }
  }
  return true;
}

// The groups of four-connected texels above the emitter luminance.
std::vector<Window> bright_groups(const std::vector<float>& lit) {
  std::vector<bool> seen(std::size_t{kWidth} * kHeight, false);
  std::vector<Window> windows;
  for (std::size_t start = 0; start < seen.size(); ++start) {
    if (seen[start] || luminance(lit, start) <= kEmitterLuminance) continue;
    std::vector<std::size_t> open{start};
    seen[start] = true;
    Window window{kWidth, kHeight, 0, 0, {}};
    std::size_t brightest = start;
    while (!open.empty()) {
      const std::size_t texel = open.back();
      open.pop_back();
      const auto x = static_cast<std::uint32_t>(texel % kWidth);
      const auto y = static_cast<std::uint32_t>(texel / kWidth);
      window.x0 = std::min(window.x0, x);
      window.y0 = std::min(window.y0, y);
      window.x1 = std::max(window.x1, x);
      window.y1 = std::max(window.y1, y);
      if (luminance(lit, texel) > luminance(lit, brightest)) brightest = texel;
      const std::array<std::pair<int, int>, 4> steps{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
      for (const auto& [dx, dy] : steps) {
        const int nx = static_cast<int>(x) + dx;
        const int ny = static_cast<int>(y) + dy;
        if (nx < 0 || ny < 0 || nx >= static_cast<int>(kWidth) || ny >= static_cast<int>(kHeight)) continue;
        const std::size_t next = static_cast<std::size_t>(ny) * kWidth + static_cast<std::size_t>(nx);
        if (seen[next] || luminance(lit, next) <= kEmitterLuminance) continue;
        seen[next] = true;
        open.push_back(next);
      }
    }
    window.brightest = {lit[brightest * 3], lit[brightest * 3 + 1], lit[brightest * 3 + 2]};
    windows.push_back(window);
  }
  return windows;
}

// The bright groups whose brightest texel holds a lit pane's radiance.
std::vector<Window> lit_windows(const std::vector<Window>& groups) {
  std::vector<Window> windows;
  std::ranges::copy_if(groups, std::back_inserter(windows),
                       [](const Window& w) { return holds_pane_radiance(w.brightest); });
  return windows;
}

// Whether the two windows' bounds overlap or touch.
bool at_same_place(const Window& a, const Window& b) {
  return a.x0 <= b.x1 + 1 && b.x0 <= a.x1 + 1 && a.y0 <= b.y1 + 1 && b.y0 <= a.y1 + 1;
}

class LitWindowsGpuTest : public orsane_program::testing::StillViewTest {
 protected:
  LitWindowsGpuTest() : StillViewTest("orsane-lit-windows") {}

  std::optional<std::vector<float>> lit_colour(const std::string& benchmark, std::uint32_t frame,
                                               const std::string& dev_values) {
    write_dev_values(dev_values);
    std::optional<orsane_program::testing::StoppedFrame> still =
        run_stopped(home_.path() / benchmark, benchmark, benchmark, kWidth, kHeight, frame, "8");
    if (!still) return std::nullopt;
    return std::move(still->lit);
  }
};

std::string described(const std::vector<Window>& windows) {
  std::string text;
  for (const Window& w : windows) {
    text += " (" + std::to_string(w.x0) + "-" + std::to_string(w.x1) + ", " + std::to_string(w.y0) + "-" +
            std::to_string(w.y1) + ": " + std::to_string(w.brightest[0]) + " " + std::to_string(w.brightest[1]) + " " +
            std::to_string(w.brightest[2]) + ")";
  }
  return text;
}

TEST_F(LitWindowsGpuTest, TheSquaresLitWindowsShowTheirPanesRadianceInTheTracedAndTheHybridFrame) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const std::optional<std::vector<float>> traced =
      lit_colour("path-tracing-inline", kTracedFrame, std::string(kSquare) + kAccumulating);
  ASSERT_TRUE(traced.has_value());
  const std::optional<std::vector<float>> hybrid = lit_colour("ray-tracing-inline", kHybridFrame, kSquare);
  ASSERT_TRUE(hybrid.has_value());

  const std::vector<Window> traced_groups = bright_groups(*traced);
  const std::vector<Window> traced_windows = lit_windows(traced_groups);
  const std::vector<Window> hybrid_windows = lit_windows(bright_groups(*hybrid));
  std::cout << "lit windows traced:" << described(traced_windows)
            << "\nlit windows hybrid:" << described(hybrid_windows) << '\n';
  EXPECT_GE(traced_windows.size(), kLeastWindows) << "the traced frame's lit windows:" << described(traced_windows);
  EXPECT_GE(hybrid_windows.size(), kLeastWindows) << "the hybrid frame's lit windows:" << described(hybrid_windows);
  // The hybrid frame's panes glow where the traced frame shows an emitter
  // (a traced group whose brightest texel lies past the panes' radiance, a
  // pane and the lamp beside it, still counts).
  for (const Window& h : hybrid_windows) {
    EXPECT_TRUE(std::ranges::any_of(traced_groups, [&](const Window& t) { return at_same_place(t, h); }))
        << "a hybrid lit window the traced frame does not show:" << described({h});
  }
}

}  // namespace
