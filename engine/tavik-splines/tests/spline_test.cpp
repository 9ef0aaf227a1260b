/*
 * Checks spline sampling against values worked out by hand. Scalar cases run through one
 * parameterised test that builds a spline, samples it once and compares, so a new case is just a
 * row in the table. Vectors and rotations have their own tests, since rotations must be compared
 * as angles and not by component.
 */
#include "tavik_splines/spline.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

namespace tavik_splines {
namespace {

SplineKey<float> key(float time, float value, SplineInterpolation<float> kind = Linear{}) {
  return {time, value, kind};
}

struct ScalarCase {
  std::string name;
  std::vector<SplineKey<float>> keys;
  float time;
  std::optional<float> expected;
};

class ScalarSpline : public testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarSpline, Evaluates) {
  const ScalarCase& c = GetParam();
  const Spline<float> spline{c.keys};
  const std::optional<float> value = spline.evaluate(c.time);
  // Both sides must agree on whether there is a value before either is dereferenced.
  ASSERT_EQ(value.has_value(), c.expected.has_value());
  if (c.expected) {
    EXPECT_NEAR(*value, *c.expected, 1e-5F);
  }
}

const SplineInterpolation<float> kStepHalf = Step{0.5F};
const SplineInterpolation<float> kStepZero = Step{0.0F};
const SplineInterpolation<float> kCosine = Cosine{};
const SplineInterpolation<float> kCatmull = CatmullRom{};
// Keys 0, 1, 4, 9 at times 0..3, all Catmull-Rom: the first and last segments
// take one-sided tangents m = B - A (equal key spacing), the middle one both
// neighbours.
const std::vector<SplineKey<float>> kCatmullKeys{key(0, 0, kCatmull), key(1, 1, kCatmull), key(2, 4, kCatmull),
                                                 key(3, 9, kCatmull)};
// Takes the tangents as arguments, so the expected values depend on slopes worked out by hand and
// not on the neighbour lookup under test.
float hermite(float a, float m0, float b, float m1, float u) {
  return (2 * u * u * u - 3 * u * u + 1) * a + (u * u * u - 2 * u * u + u) * m0 + (3 * u * u - 2 * u * u * u) * b +
         (u * u * u - u * u) * m1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScalarSpline,
    testing::Values(
        ScalarCase{"Empty", {}, 0.0F, std::nullopt}, ScalarCase{"OneKeyBefore", {key(2, 7)}, -5.0F, 7.0F},
        ScalarCase{"OneKeyAfter", {key(2, 7)}, 50.0F, 7.0F},
        ScalarCase{"BeforeFirst", {key(1, 2), key(2, 4)}, 0.0F, 2.0F},
        ScalarCase{"AtLast", {key(1, 2), key(2, 4)}, 2.0F, 4.0F},
        ScalarCase{"AfterLast", {key(1, 2), key(2, 4)}, 9.0F, 4.0F},
        ScalarCase{"LinearMiddle", {key(1, 2), key(3, 6)}, 1.5F, 3.0F},
        ScalarCase{"LinearInnerKey", {key(0, 0), key(1, 5), key(2, 0)}, 1.0F, 5.0F},
        ScalarCase{"CosineInnerKey", {key(0, 0, kCosine), key(1, 5, kCosine), key(2, 0)}, 1.0F, 5.0F},
        ScalarCase{"CosineQuarter",
                   {key(0, 0, kCosine), key(1, 4)},
                   0.25F,
                   4.0F * (1.0F - std::cos(3.14159265F * 0.25F)) * 0.5F},
        ScalarCase{"StepZeroAtInnerKey", {key(0, 0), key(1, 5, kStepZero), key(2, 8)}, 1.0F, 8.0F},
        ScalarCase{"StepBelowThreshold", {key(0, 1, kStepHalf), key(1, 3)}, 0.49F, 1.0F},
        ScalarCase{"StepAtThreshold", {key(0, 1, kStepHalf), key(1, 3)}, 0.5F, 3.0F},
        // Keys 0, 1, 1, 2: the segment starts at the last key of time 1.
        ScalarCase{"RepeatedTimeHit", {key(0, 0), key(1, 10), key(1, 20), key(2, 40)}, 1.0F, 20.0F},
        ScalarCase{"RepeatedTimeAfter", {key(0, 0), key(1, 10), key(1, 20), key(2, 40)}, 1.5F, 30.0F},
        ScalarCase{"AllSameTimeAt", {key(1, 1), key(1, 2), key(1, 3)}, 1.0F, 1.0F},
        ScalarCase{"AllSameTimeAfter", {key(1, 1), key(1, 2), key(1, 3)}, 1.5F, 3.0F},
        ScalarCase{"CubicBezier", {key(0, 0, {Bezier<float>{1.0F}}), key(1, 3, {Bezier<float>{2.0F}})}, 0.5F, 2.25F},
        ScalarCase{"BezierInOut",
                   {key(0, 0, {BezierInOut<float>{9.0F, 1.0F}}), key(1, 3, {BezierInOut<float>{4.0F, 9.0F}})},
                   0.5F,
                   2.25F},
        ScalarCase{"QuadraticBezier", {key(0, 0, {Bezier<float>{2.0F}}), key(1, 0)}, 0.5F, 1.0F},
        ScalarCase{"BezierInnerKey",
                   {key(0, 0, {Bezier<float>{1.0F}}), key(1, 3, {Bezier<float>{2.0F}}), key(2, 0)},
                   1.0F,
                   3.0F},
        ScalarCase{"CatmullFirstKey", kCatmullKeys, 0.0F, 0.0F},
        ScalarCase{"CatmullInnerKey", kCatmullKeys, 1.0F, 1.0F},
        ScalarCase{"CatmullFirstSegment", kCatmullKeys, 0.5F, hermite(0, 1, 1, 2, 0.5F)},
        ScalarCase{"CatmullMiddleSegment", kCatmullKeys, 1.5F, hermite(1, 2, 4, 4, 0.5F)},
        ScalarCase{"CatmullLastSegment", kCatmullKeys, 2.5F, hermite(4, 4, 9, 5, 0.5F)},
        ScalarCase{"NanTime", {key(1, 2), key(2, 4)}, std::numeric_limits<float>::quiet_NaN(), 2.0F}),
    [](const auto& info) { return info.param.name; });

TEST(ScalarSpline, CatmullRomIsContinuousAtSharedKeys) {
  const Spline<float> spline{kCatmullKeys};
  for (const float shared : {1.0F, 2.0F}) {
    // The slopes at the shared keys are 2 and 4, so a step of 1e-4 moves the value by at most
    // about 4e-4, inside the tolerance; a jump between segments would not fit.
    EXPECT_NEAR(*spline.evaluate(shared - 1e-4F), *spline.evaluate(shared), 1e-3F) << shared;
    EXPECT_NEAR(*spline.evaluate(shared + 1e-4F), *spline.evaluate(shared), 1e-3F) << shared;
  }
}

TEST(VectorSpline, InterpolatesComponentWise) {
  // The empty braces make the last key's interpolation a Step, the variant's first alternative.
  // That has no effect, as the segment follows its first key. Time 0.5 of 2 gives u = 0.25, a
  // quarter of each component.
  const Spline<glm::vec3> spline{{{0.0F, {0, 0, 0}, Linear{}}, {2.0F, {2, -4, 8}, {}}}};
  const glm::vec3 value = *spline.evaluate(0.5F);
  EXPECT_NEAR(value.x, 0.5F, 1e-6F);
  EXPECT_NEAR(value.y, -1.0F, 1e-6F);
  EXPECT_NEAR(value.z, 2.0F, 1e-6F);
}

float angle_between(const glm::quat& a, const glm::quat& b) {
  // The dot product of unit quaternions is the cosine of half the angle, hence the factor 2. The
  // absolute value treats q and -q as equal, and the min keeps a product rounded above 1 from
  // turning acos into NaN.
  return 2.0F * std::acos(std::min(1.0F, std::abs(glm::dot(a, b))));
}

TEST(RotationSpline, TakesTheShorterArc) {
  const glm::quat a = glm::angleAxis(glm::radians(10.0F), glm::vec3(0, 1, 0));
  // The same rotation as 50 degrees, written with the opposite sign.
  const glm::quat b = -glm::angleAxis(glm::radians(50.0F), glm::vec3(0, 1, 0));
  // Makes sure that the inputs do reach the sign flip; the product is about -cos(20°).
  ASSERT_LT(glm::dot(a, b), 0.0F);
  const Spline<glm::quat> spline{{{0.0F, a, Linear{}}, {1.0F, b, Linear{}}}};
  const glm::quat half = *spline.evaluate(0.5F);
  // Halfway between 10 and 50 degrees. The tolerance is loose because acos is steep near 1: a dot
  // product one float step below 1 already reads as about 7e-4 radians.
  EXPECT_NEAR(angle_between(half, glm::angleAxis(glm::radians(30.0F), glm::vec3(0, 1, 0))), 0.0F, 1e-3F);
  EXPECT_NEAR(glm::length(half), 1.0F, 1e-6F);
}

TEST(RotationSpline, NearlyEqualRotationsMixLinearlyAndNormalise) {
  // Unnormalised but parallel inputs: the linear branch must still give unit length.
  const glm::quat a(1.0F, 0.0F, 0.0F, 0.0F);
  const glm::quat b(1.0F, 1e-5F, 0.0F, 0.0F);
  // Confirms that the pair lies above the threshold, so the linear branch is the one tested.
  ASSERT_GT(glm::dot(a, b), 0.99999988F);
  const glm::quat mixed = mix_rotation(a, b, 0.5F);
  EXPECT_NEAR(glm::length(mixed), 1.0F, 1e-6F);
  EXPECT_NEAR(mixed.x, 0.5e-5F, 1e-7F);
}

TEST(RotationSpline, BezierSegmentsMixRotations) {
  const glm::vec3 up(0, 1, 0);
  const glm::quat a = glm::angleAxis(0.0F, up);
  const glm::quat c0 = glm::angleAxis(glm::radians(40.0F), up);
  const glm::quat b = glm::angleAxis(glm::radians(80.0F), up);
  // Quadratic: every control point on one great circle, evenly spaced: the
  // midpoint is the middle rotation.
  const Spline<glm::quat> quadratic{{{0.0F, a, Bezier<glm::quat>{c0}}, {1.0F, b, {}}}};
  // The end key carries no handle, so the quadratic path runs: the first blends give 20 and 60
  // degrees, and their midpoint is 40.
  EXPECT_NEAR(angle_between(*quadratic.evaluate(0.5F), c0), 0.0F, 1e-3F);
  // Cubic with the mirrored handle of B equal to c0 collapses to the same curve.
  const glm::quat mirrored = glm::angleAxis(glm::radians(40.0F), up);
  // Chosen so that mirroring undoes it: 2b - (2b - mirrored) gives back the 40 degree rotation as
  // the second control point.
  const glm::quat b_handle(2.0F * b.w - mirrored.w, 2.0F * b.x - mirrored.x, 2.0F * b.y - mirrored.y,
                           2.0F * b.z - mirrored.z);
  const Spline<glm::quat> cubic{{{0.0F, a, Bezier<glm::quat>{c0}}, {1.0F, b, Bezier<glm::quat>{b_handle}}}};
  // The blends go from 20, 40 and 60 degrees to 30 and 50, and end at 40.
  EXPECT_NEAR(angle_between(*cubic.evaluate(0.5F), c0), 0.0F, 1e-3F);
}

}  // namespace
}  // namespace tavik_splines
