/*
 * Checks how a curve orders its samples, finds the segment for a position and interpolates in it.
 * The cases concentrate on values that ordinary comparison handles badly: signed zeros,
 * infinities, NaNs and nearly coincident samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavik_vehicle/setup.hpp"

namespace {

using tavik_vehicle::Curve;
using tavik_vehicle::CurveSample;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(CurveTest, SortsStablyByTheTotalOrderOfX) {
  struct Case {
    const char* name;
    std::vector<CurveSample> input;
    // The y values are unique within a case and act as tags that show which input sample ended up
    // where.
    std::vector<CurveSample> expected;  // compared bit for bit on x
  };
  const Case cases[] = {
      {"equal x keep their order",
       {{3000, 1}, {1000, 2}, {2000, 3}, {1000, 4}},
       {{1000, 2}, {1000, 4}, {2000, 3}, {3000, 1}}},
      {"-0 before +0", {{0.0f, 1}, {-0.0f, 2}}, {{-0.0f, 2}, {0.0f, 1}}},
      {"-0 before +0, already ordered", {{-0.0f, 2}, {0.0f, 1}}, {{-0.0f, 2}, {0.0f, 1}}},
      {"NaNs beyond the infinities by sign",
       {{kNaN, 1}, {kInf, 2}, {-kNaN, 3}, {-kInf, 4}, {0.0f, 5}},
       {{-kNaN, 3}, {-kInf, 4}, {0.0f, 5}, {kInf, 2}, {kNaN, 1}}},
  };
  for (const Case& c : cases) {
    const Curve curve(c.input);
    ASSERT_EQ(curve.samples().size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // Plain equality on x would not do, since -0 equals +0 and NaN equals nothing; sign and
      // NaN-ness are compared instead.
      EXPECT_EQ(std::signbit(curve.samples()[i].x), std::signbit(c.expected[i].x)) << c.name << " at " << i;
      EXPECT_EQ(std::isnan(curve.samples()[i].x), std::isnan(c.expected[i].x)) << c.name << " at " << i;
      EXPECT_EQ(curve.samples()[i].y, c.expected[i].y) << c.name << " at " << i;
    }
  }
}

TEST(CurveTest, SegmentSearchCountsTheSamplesAtOrBelowX) {
  const std::vector<CurveSample> three{{1000, 0}, {2000, 0}, {3000, 0}};
  const std::vector<CurveSample> four{{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  struct Case {
    const std::vector<CurveSample>* samples;
    float x;
    std::size_t expected;
  };
  const std::vector<CurveSample> none;
  // For four samples and x = 3.5 the search moves its base to index 2, rejects index 3 and returns
  // 3. A NaN fails every comparison and returns 0.
  const Case cases[] = {
      {&three, 500, 0},  {&three, 1000, 1}, {&three, 1500, 1}, {&three, 2000, 2}, {&three, 3500, 3},
      {&three, kNaN, 0}, {&none, 5, 0},     {&four, 0.5f, 0},  {&four, 3.5f, 3},  {&four, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Curve::segment_search(*c.samples, c.x), c.expected) << "x = " << c.x;
  }
}

TEST(CurveTest, SampleClampsOutsideAndInterpolatesInside) {
  const Curve curve({{2000, 300}, {1000, 200}, {4000, 100}});
  struct Case {
    float x;
    float expected;
  };
  // At 1500 the value is halfway from 200 to 300, and at 3000 halfway from 300 down to 100.
  const Case cases[] = {
      {-1e9f, 200}, {1000, 200}, {1500, 250}, {3000, 200}, {4000, 100}, {5000, 100}, {kInf, 100},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(curve.sample(c.x), c.expected) << "x = " << c.x;
  EXPECT_EQ(Curve().sample(12.0f), 0.0f);

  // Two samples closer than 2^-23 apart: the later y, not a division by the tiny span.
  const Curve step({{-1.0f, 0.0f}, {0.0f, 0.0f}, {1e-7f, 5.0f}, {1.0f, 5.0f}});
  EXPECT_EQ(step.sample(5e-8f), 5.0f);
}

TEST(CurveTest, SampleOfUncomparableValuesIsNaNNotAnOutOfRangeRead) {
  const Curve curve({{0, 1}, {1, 2}, {2, 3}});
  EXPECT_TRUE(std::isnan(curve.sample(kNaN)));
  // A NaN sample sorts first (sign set) and compares with nothing.
  const Curve with_nan({{-kNaN, 7}, {0, 1}, {1, 2}});
  // -5 compares false with the NaN in front, so it is not clamped; the search then returns 0,
  // which has no segment.
  EXPECT_TRUE(std::isnan(with_nan.sample(-5.0f)));
  // The search ends between the two ordinary samples, so the NaN in front does no harm here.
  EXPECT_FLOAT_EQ(with_nan.sample(0.5f), 1.5f);
  EXPECT_TRUE(std::isnan(Curve({{kNaN, 4}}).sample(1.0f)));
  EXPECT_TRUE(std::isnan(Curve({{2, 4}}).sample(kNaN)));
  // A single ordinary sample clamps on both sides, so it is constant for any comparable x.
  EXPECT_EQ(Curve({{2, 4}}).sample(1.0f), 4.0f);
}

}  // namespace
