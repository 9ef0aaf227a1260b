#pragma once
// Neural stand-ins for some of the benchmark scene's surfaces: each is fitted
// at cook time to the surface's own analytic material (its colour map and its
// model's reflectance), stored in the "neural_materials" section under its
// name, and bound to the surface's material by the model's material override,
// so that the frame shades the surface through the neural path.
//
// Called once from the benchmark cook, on its assembling thread.
#include <expected>
#include <string>
#include <vector>

#include "scene_parts.hpp"
#include "tavik_material_api/material_override.hpp"

namespace tavik_scene_cook {

// The plinth's stone, the neural material the plinth's material "plinth" is bound to.
inline constexpr std::string_view kPlinthNeuralMaterial = "plinth-stone";

struct CookedNeuralMaterial {
  std::string name;
  Cid cid;
  float fit_error = 0.0f;  // the fit's relative error over fresh samples
};

// Fits and stores the neural materials and lists them under "neural_materials".
std::expected<std::vector<CookedNeuralMaterial>, CookError> cook_neural_materials(parts::ObjectSink& sink);

// The plinth model's overrides: its material "plinth" shaded by kPlinthNeuralMaterial.
tavik_model_api::MaterialOverridesAsset plinth_neural_overrides();

}  // namespace tavik_scene_cook
