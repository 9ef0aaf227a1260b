#pragma once
// Fitting a neural BTF material to an analytic one, so that a surface the
// scene describes by an analytic model and a colour map can be shaded by the
// neural path instead. Used by the scene cook and by the tests that hold the
// neural shading to the analytic one.
//
// The fitted material is laid out for the shading kernels' inputs: the main
// grid holds the colour map's linear colour (and 1) per texel, the albedo the
// map itself, the offset network answers 0 everywhere (an analytic surface
// has no parallax) and the main network learns, for a base colour, the
// direction to the light l and the direction to the viewer v, the
// reflectance divided by the light's cosine, which the kernels multiply back.
// Directions are world-space: the network holds for one surface orientation.
//
// Pure functions; deterministic for a seed; callable from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "tavik_neubtf/neubtf_asset.hpp"

namespace tavik_neubtf {

using Float3 = std::array<float, 3>;

// The reflectance toward v of light arriving from l, cosine included, of a
// surface with normal n and linear base colour `base` (unit vectors).
using Reflectance = std::function<Float3(const Float3& base, const Float3& n, const Float3& v, const Float3& l)>;

struct AnalyticSurface {
  // RGBA8 pixels, sRGB colour: the base colour map times its factor. At most
  // kMaxGridExtent on a side.
  AlbedoImage albedo;
  Float3 normal{0.0f, 1.0f, 0.0f};
  Reflectance reflectance;
};

struct FitSettings {
  std::uint32_t steps = 3000;
  float omega = 4.0f;
  float learning_rate = 2e-3f;
  std::uint32_t batch = 256;
  std::uint32_t hidden = 32;
  std::uint32_t seed = 1;
};

struct FittedNeuBtf {
  tavik_neural_material_api::NeuralMaterialAsset asset;
  // sqrt(sum (cos (fit - target))^2 / sum (cos target)^2) over fresh samples.
  float relative_error = 0.0f;
};

// The offset network's frequency factor the shading kernels use.
inline constexpr float kOffsetOmega = 10.0f;

// Fails on an empty or too large albedo image, pixels that do not fill it, or
// a surface without a reflectance.
std::expected<FittedNeuBtf, NeuBtfError> fit_neubtf(std::string name, const AnalyticSurface& surface,
                                                    const FitSettings& settings = {});

// A dielectric or conductor GGX lobe over a Lambertian base, with the
// preintegrated split from its fitted curve: the CPU form of the frame
// shaders' diffuse-specular model.
struct DiffuseSpecular {
  float roughness = 0.5f;
  bool conductor = false;
  float ior = 1.0f;  // 1: the default dielectric reflectance
};
Float3 diffuse_specular_reflectance(const DiffuseSpecular& material, const Float3& base, const Float3& n,
                                    const Float3& v, const Float3& l);

float srgb_to_linear(std::uint8_t value);

}  // namespace tavik_neubtf
