/*
 * Checks that the workspace toggle is registered, that `BuildRecipe::create()` reads the toggle
 * and the platform override when it is called, and that shader targets have fixed display names.
 * The toggle and the handheld override outlive a single test body, so the test that changes them
 * has to put them back.
 */
#include "tavik_workspace_recipe/build_recipe.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_platform/platform.hpp"

namespace {

using namespace tavik_workspace_recipe;

TEST(BuildRecipeTest, ToggleIsRegistered) {
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {{"ec7b142621955362", "bool", "true"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(BuildRecipeTest, CreateTakesTheToggleAndPlatformAtTheTimeOfTheCall) {
  const BuildRecipe recipe = BuildRecipe::create();
  EXPECT_TRUE(recipe.workspace_recipe);
  EXPECT_EQ(recipe.platform, kPlatformDesktop);
  EXPECT_TRUE(recipe.shader_targets.empty());
  EXPECT_EQ(recipe.values, (std::array<std::uint64_t, 3>{0, 1, 0}));
  EXPECT_EQ(recipe.flags, (std::array<bool, 4>{false, false, false, true}));

  kWorkspaceRecipe.set(false);
  tavik_platform::kForceHandheld.set(true);
  const BuildRecipe changed = BuildRecipe::create();
  // Restored before the checks, so `changed` is compared while the switches hold their usual
  // values again, which shows that it kept its own copies.
  kWorkspaceRecipe.set(true);
  tavik_platform::kForceHandheld.set(false);
  EXPECT_FALSE(changed.workspace_recipe);
  EXPECT_EQ(changed.platform, kPlatformHandheld);
  EXPECT_TRUE(recipe.workspace_recipe);  // an earlier recipe keeps its copy
}

TEST(BuildRecipeTest, DisplayNames) {
  EXPECT_EQ(display_name(ShaderTarget::Dxil), "DXIL");
  EXPECT_EQ(display_name(ShaderTarget::SpirV), "SPIR-V");
  EXPECT_EQ(display_name(ShaderTarget::Metal), "Metal");
}

}  // namespace
