// The constant record of the level-of-detail selection pass.
#include "tavik_scene_runtime/world_lod_designation.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik_scene_runtime::world {
namespace {

TEST(LodConstants, SolidAngleOfTheViewAndTheDesignatorSettings) {
  struct Case {
    WorldUpdateParams::LodView view;
    float solid_angle;
  };
  const float quarter = 0.5f * std::acos(-1.0f);
  // The angles are full angles and are halved first. The solid angle is 4 * asin(sin a * sin b):
  // half angles of 0.5 give 4 * asin(0.2298) = 0.9277, and two quarter turns give 4 * asin(1),
  // which is 2 pi.
  const Case cases[] = {
      {{0, 0, 0, {1, 2, 3}}, 0.92769f},  // no angles: half angles of 0.5 rad
      {{1, 1.0f, 1.0f, {}}, 0.92769f},
      {{1, 2 * quarter, 2 * quarter, {}}, 2 * std::acos(-1.0f)},  // a hemisphere
  };
  for (const Case& c : cases) {
    const LodConstants constants = lod_constants(c.view);
    EXPECT_NEAR(constants.solid_angle, c.solid_angle, 1e-4f);
    EXPECT_EQ(constants.camera_position, c.view.camera_position);
  }
  const LodConstants defaults = lod_constants({});
  EXPECT_EQ(defaults.screen_size_selection, 1u);
  EXPECT_EQ(defaults.screen_size_factor, 1.0f);
  EXPECT_EQ(defaults.bias, 0u);
  // The factor is read from the toggle at each call. It is shared state, so the default goes back
  // in afterwards.
  kLodScreenSizeFactor.set(0.05f);
  EXPECT_EQ(lod_constants({}).screen_size_factor, 0.05f);
  kLodScreenSizeFactor.set(1.0f);
}

}  // namespace
}  // namespace tavik_scene_runtime::world
