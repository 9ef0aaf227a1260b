/*
 * Makes a recipe from the struct's defaults plus the current platform and toggle value, and gives
 * shader targets their display names.
 */
#include "tavik_workspace_recipe/build_recipe.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_platform/platform.hpp"

namespace tavik_workspace_recipe {

TAVIK_FEATURE_TOGGLE(kWorkspaceRecipe, "ec7b142621955362", true);

std::string_view display_name(ShaderTarget target) {
  switch (target) {
    case ShaderTarget::Dxil: return "DXIL";
    case ShaderTarget::SpirV: return "SPIR-V";
    case ShaderTarget::Metal: return "Metal";
  }
  // Reached by a value outside the three enumerators, which a cast from a byte can produce.
  return "unknown shader target";
}

BuildRecipe BuildRecipe::create() {
  BuildRecipe recipe;
  recipe.platform =
      tavik_platform::device_class() == tavik_platform::DeviceClass::Handheld ? kPlatformHandheld : kPlatformDesktop;
  recipe.workspace_recipe = kWorkspaceRecipe.get();
  return recipe;
}

}  // namespace tavik_workspace_recipe
