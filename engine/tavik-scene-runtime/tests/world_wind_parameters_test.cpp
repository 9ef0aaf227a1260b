// A procedural-mesh world's wind: it follows the wind toggle until an edit
// differs from it, an edit back to the toggle's value follows the toggle
// again, the angle slider's 90° blows along world z only, and no strength
// means no displacement anywhere.
#include "tavik_scene_runtime/world_wind_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tavik_scene_runtime/wind.hpp"

namespace tavik_scene_runtime::wind {
namespace {

class WorldWindParametersTest : public ::testing::Test {
 protected:
  void TearDown() override { kWindSettings.set(WindSettings{}); }
};

TEST_F(WorldWindParametersTest, ANewWorldFollowsTheTogglesDefaults) {
  WorldWindParameters parameters;
  const WindSettings wind = parameters.effective();
  EXPECT_EQ(wind.direction, (std::array<float, 2>{1.0F, 0.0F}));
  EXPECT_EQ(wind.strength, 4.0F);
  EXPECT_EQ(wind.noise_scroll_speed, 0.1F);
  EXPECT_EQ(wind.directional_bias, 0.2F);
  EXPECT_EQ(parameters.override_flag(), 0u);
  // The toggle is read each time.
  kWindSettings.set(WindSettings{{0.0F, 1.0F}, 2.0F, 0.3F, 0.1F});
  EXPECT_EQ(parameters.effective().strength, 2.0F);
  // 1024 zero words, all waiting for their upload.
  auto& gpu = parameters.gpu_parameters();
  EXPECT_EQ(gpu.len(), std::uint64_t{kWindParameterWords});
  EXPECT_EQ(gpu.get(0), 0u);
  EXPECT_EQ(gpu.get(kWindParameterWords - 1), 0u);
  const auto runs = tavik_gpu_shared::retained_gpu_array::merge_dirty_ranges(gpu.dirty());
  EXPECT_EQ(runs, (std::vector<tavik_gpu_shared::retained_gpu_array::DirtyRange>{{0, kWindParameterWords}}));
}

TEST_F(WorldWindParametersTest, AnEditSetsTheOverrideAndAnEditBackToTheToggleClearsIt) {
  WorldWindParameters parameters;
  WindSettings edited = parameters.effective();
  edited.strength = 5.0F;
  parameters.apply_edit(edited);
  EXPECT_EQ(parameters.override_flag(), 1u);
  EXPECT_EQ(parameters.effective().strength, 5.0F);
  // The override holds while the toggle changes.
  kWindSettings.set(WindSettings{{1.0F, 0.0F}, 3.0F, 0.1F, 0.2F});
  EXPECT_EQ(parameters.effective().strength, 5.0F);
  // Back to the toggle's value, field by field.
  edited.strength = 3.0F;
  parameters.apply_edit(edited);
  EXPECT_EQ(parameters.override_flag(), 0u);
  EXPECT_EQ(parameters.effective(), kWindSettings.get());
  // Any one field differing is an override.
  edited.direction[1] = 1e-7F;
  parameters.apply_edit(edited);
  EXPECT_TRUE(parameters.overridden());
}

TEST_F(WorldWindParametersTest, NinetyDegreesBlowsAlongWorldZOnly) {
  const std::array<float, 2> direction = direction_from_angle_degrees(90.0F);
  EXPECT_NEAR(direction[0], 0.0F, 1e-6F);
  EXPECT_NEAR(direction[1], 1.0F, 1e-6F);
  EXPECT_NEAR(direction_angle_degrees(direction), 90.0F, 1e-4F);
  EXPECT_NEAR(direction_angle_degrees({1.0F, 0.0F}), 0.0F, 1e-6F);
  EXPECT_NEAR(direction_angle_degrees({0.0F, -1.0F}), -90.0F, 1e-4F);
  EXPECT_TRUE(std::isnan(direction_angle_degrees({0.0F, 0.0F})));

  WindSettings along_z;
  along_z.direction = {0.0F, 1.0F};
  WindSettings along_x;
  for (const glm::vec3 position : {glm::vec3(0.0F), glm::vec3(13.0F, 2.0F, -40.0F), glm::vec3(-900.0F, 5.0F, 77.0F)}) {
    EXPECT_EQ(wind_at(position, {0.3F, 0.7F}, along_z).x, 0.0F);
    EXPECT_EQ(wind_at(position, {0.3F, 0.7F}, along_x).z, 0.0F);
    EXPECT_EQ(wind_at(position, {0.3F, 0.7F}, along_x).y, 0.0F);
  }
}

TEST_F(WorldWindParametersTest, NoStrengthDisplacesNothing) {
  WindSettings calm;
  calm.strength = 0.0F;
  for (const glm::vec3 position : {glm::vec3(0.0F), glm::vec3(13.0F, 2.0F, -40.0F), glm::vec3(1e4F, -3.0F, 5e3F)}) {
    const glm::vec3 d = wind_at(position, {0.25F, 0.5F}, calm);
    EXPECT_EQ(std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z), 0.0F);
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::wind
