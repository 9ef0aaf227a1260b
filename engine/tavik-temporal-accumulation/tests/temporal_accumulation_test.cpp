// The history reset's one-frame latency, the Halton jitter of the camera and
// its phase counts, and the library's toggles in the registry.

#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <utility>
#include <vector>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace tavik_temporal_accumulation {
namespace {

// Switches "Always reset accumulation" off for a test and back after it.
class WithoutAlwaysReset : public ::testing::Test {
 protected:
  void SetUp() override { kAlwaysResetAccumulation.set(false); }
  void TearDown() override {
    kAlwaysResetAccumulation.set(true);
    kTemporalHistoryReset.set(false);
  }
};

using TemporalAccumulationTest = WithoutAlwaysReset;

TEST_F(TemporalAccumulationTest, ARequestOfFrameNIsSeenInFrameNPlusOneOnly) {
  TemporalAccumulation accumulation;
  std::vector<bool> seen;
  // Frame 0 files a request after a renderer asked; frame 2 files one before.
  for (int frame = 0; frame < 5; ++frame) {
    if (frame == 2) accumulation.request_reset();
    seen.push_back(accumulation.reset_requested());
    if (frame == 0) accumulation.request_reset();
    EXPECT_EQ(accumulation.reset_requested(), seen.back()) << "frame " << frame << " answers once for all";
    accumulation.end_frame();
  }
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(TemporalAccumulationTest, AlwaysResetAnswersEveryFrame) {
  TemporalAccumulation accumulation;
  kAlwaysResetAccumulation.set(true);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_TRUE(accumulation.reset_requested()) << frame;
    // It starts the still image over, and cuts no reprojecting history.
    EXPECT_FALSE(accumulation.cut_requested()) << frame;
    accumulation.end_frame();
  }
}

// A moving camera files resets, a new camera a cut: a cut is answered as a
// reset as well, with the same one-frame latency; a reset is no cut.
TEST_F(TemporalAccumulationTest, ACutIsAlsoAResetAndAResetIsNoCut) {
  TemporalAccumulation accumulation;
  std::vector<std::pair<bool, bool>> seen;  // reset, cut
  for (int frame = 0; frame < 5; ++frame) {
    seen.emplace_back(accumulation.reset_requested(), accumulation.cut_requested());
    if (frame == 0) accumulation.request_reset();
    if (frame == 2) accumulation.request_cut();
    if (frame == 3) {
      accumulation.request_reset();
      accumulation.request_cut();
    }
    accumulation.end_frame();
  }
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{
                      {false, false}, {true, false}, {false, false}, {true, true}, {true, true}}));
}

// The float's bits, so that the offsets compare exactly.
std::array<std::uint32_t, 2> bits(std::array<float, 2> offset) {
  return {std::bit_cast<std::uint32_t>(offset[0]), std::bit_cast<std::uint32_t>(offset[1])};
}

using TemporalJitterTest = WithoutAlwaysReset;

TEST_F(TemporalJitterTest, TheFirstEightOffsetsAreBitExact) {
  // Nine significant digits name each float exactly; rounded to eight they
  // read as the familiar (0, -0.16666666), (-0.25, 0.16666669), ...
  const std::array<float, 2> expected[] = {
      {0.0F, -0.166666657F},  {-0.25F, 0.166666687F},   {0.25F, -0.388888896F}, {-0.375F, -0.0555555224F},
      {0.125F, 0.277777791F}, {-0.125F, -0.277777761F}, {0.375F, 0.055555582F}, {-0.4375F, 0.388888955F},
  };
  TemporalJitter jitter;
  for (std::uint32_t frame = 0; frame < 8; ++frame) {
    EXPECT_EQ(bits(jitter.next(128, frame)), bits(expected[frame])) << "frame " << frame;
  }
}

TEST_F(TemporalJitterTest, CyclesRestartAndWrap) {
  // Each row: the phase count, a restart before the frame (by the owner or the
  // one-shot toggle), the frame index, and the sequence index the frame takes.
  enum class Restart { None, Owner, Toggle };
  struct Row {
    std::uint32_t phases;
    Restart restart;
    std::uint32_t frame;
    std::uint32_t index;
  };
  const Row rows[] = {
      {8, Restart::Owner, 100, 1}, {8, Restart::None, 101, 2},   {8, Restart::None, 107, 8},
      {8, Restart::None, 108, 1},  {8, Restart::Toggle, 200, 1}, {8, Restart::None, 203, 4},
      {1, Restart::None, 204, 1},  {1, Restart::None, 205, 1},   {8, Restart::Owner, 4294967295U, 1},
      {8, Restart::None, 2, 4},
  };
  TemporalJitter jitter;
  for (const Row& row : rows) {
    if (row.restart == Restart::Owner) jitter.restart();
    if (row.restart == Restart::Toggle) kTemporalHistoryReset.set(true);
    const std::array<float, 2> expected{halton(row.index, 2) - 0.5F, halton(row.index, 3) - 0.5F};
    EXPECT_EQ(bits(jitter.next(row.phases, row.frame)), bits(expected)) << "frame " << row.frame;
    EXPECT_FALSE(kTemporalHistoryReset.get()) << "the one-shot toggle is used up at frame " << row.frame;
  }
  EXPECT_EQ(bits(jitter.next(1, 7)), bits({0.0F, -0.16666666F}));
}

TEST(DefaultJitterPhaseCount, GrowsWithTheSquareOfTheUpscaleRatio) {
  struct Row {
    std::uint32_t render;
    std::uint32_t display;
    std::uint32_t phases;
  };
  const Row rows[] = {{1920, 3840, 32}, {2560, 3840, 18}, {1280, 3840, 72}, {3840, 3840, 8}, {3840, 1920, 8}};
  for (const Row& row : rows) {
    // The heights differ on purpose: only the widths count.
    EXPECT_EQ(default_jitter_phase_count({row.render, 7}, {row.display, 3000}), row.phases)
        << row.render << " to " << row.display;
  }
}

TEST(TemporalAccumulationToggles, AreRegisteredWithTheirRetailValues) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {{"3a15a88d622919d8", "bool", "true"}, {"a6599c37b2f77865", "bool", "false"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
}  // namespace tavik_temporal_accumulation
