// Where the cache places the scene: centre and scale from the bounds, per
// axis or uniform, floored for flat scenes, replaced by a custom scale, and
// bounds taken once or every frame.

#include <gtest/gtest.h>

#include <ostream>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_nrc/scene_scale.hpp"

namespace tavik_nrc {

// GoogleTest finds this printer by argument-dependent lookup, so it must sit in the namespace of
// `NrcSceneTransform`; inside the unnamed namespace below it would not be found.
void PrintTo(const NrcSceneTransform& t, std::ostream* out) {
  *out << "centre (" << t.centre[0] << ", " << t.centre[1] << ", " << t.centre[2] << ") scale (" << t.scale[0] << ", "
       << t.scale[1] << ", " << t.scale[2] << ")";
}

namespace {

// The scale expected on an axis without extent: a small positive number in place of zero.
constexpr float kFlat = 1.1920929e-7f;

TEST(NrcSceneScale, CentreAndScaleFollowTheBounds) {
  const NrcSceneBounds box{{-10.0f, 0.0f, -2.0f}, {10.0f, 4.0f, 2.0f}};
  const NrcSceneBounds flat{{-1.0f, -3.0f, 5.0f}, {1.0f, 3.0f, 5.0f}};
  struct Case {
    const char* name;
    NrcSceneBounds bounds;
    bool uniform;
    std::optional<Float3> custom;
    NrcSceneTransform expected;
  };
  // The centre is the midpoint and the scale half the extent: y from 0 to 4 gives centre 2 and
  // scale 2. Uniform uses the largest half extent, here 10 from x, on the three axes. A custom
  // scale wins over uniform, and empty bounds give centre 0 and scale 1.
  const Case cases[] = {
      {"per axis", box, false, std::nullopt, {{0.0f, 2.0f, 0.0f}, {10.0f, 2.0f, 2.0f}}},
      {"uniform", box, true, std::nullopt, {{0.0f, 2.0f, 0.0f}, {10.0f, 10.0f, 10.0f}}},
      {"custom scale keeps the centre", box, true, Float3{3.0f, 4.0f, 5.0f}, {{0.0f, 2.0f, 0.0f}, {3.0f, 4.0f, 5.0f}}},
      {"flat z is floored", flat, false, std::nullopt, {{0.0f, 0.0f, 5.0f}, {1.0f, 3.0f, kFlat}}},
      {"empty: identity", NrcSceneBounds{}, true, std::nullopt, {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scene_transform(c.bounds, c.uniform, c.custom), c.expected) << c.name;
}

TEST(NrcSceneScale, BoundsAreTakenOnceUnlessAskedEveryFrame) {
  const NrcSceneBounds first{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
  const NrcSceneBounds moved{{5.0f, 5.0f, 5.0f}, {6.0f, 6.0f, 6.0f}};
  EXPECT_TRUE(NrcSceneBounds{}.empty());
  EXPECT_FALSE(first.empty());
  // The arguments are the held bounds, the current ones and the every-frame flag. Empty held
  // bounds take the current ones even with the flag off; once filled, they are replaced only with
  // the flag on.
  EXPECT_EQ(follow_scene_bounds(NrcSceneBounds{}, first, false).min, first.min);
  EXPECT_EQ(follow_scene_bounds(first, moved, false).min, first.min);
  EXPECT_EQ(follow_scene_bounds(first, moved, true).min, moved.min);
}

TEST(NrcSceneScale, TheSceneScaleTogglesAreRegistered) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"d06972823e123937", "bool", "true"},
      {"98c250080c70d178", "bool", "true"},
  };
  // An empty result means no mismatch with the registered toggles.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

}  // namespace
}  // namespace tavik_nrc
