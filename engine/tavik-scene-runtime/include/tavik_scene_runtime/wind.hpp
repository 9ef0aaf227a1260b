#pragma once
// The scene's wind on the CPU: a deterministic two-octave gradient noise, the
// wind vector built from two samples of it (what foliage sways with), and the
// per-vertex force it puts on a cloth. The meshlet raster world samples the
// wind for its procedural meshes; the cloth pass samples it per vertex when the
// cloth's `ClothWindSettings` are enabled. Pure functions, safe from any thread;
// the cloth wind toggle is read under its own lock.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/record_form.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime::wind {

// The wind itself, `WindSettings`, is the value of the wind toggle (settings.hpp).

// How much of the scene's wind reaches one cloth.
struct ClothWindSettings {
  bool enabled = false;
  float scale = 8.0F;        // the wind is written as a displacement; this makes it an acceleration
  float min_facing = 0.15F;  // share of the wind a vertex edge-on to it still takes

  bool operator==(const ClothWindSettings&) const = default;
};

// Seeds of the two samples behind the wind's x and z components.
inline constexpr std::uint32_t kWindSeedX = 391;
inline constexpr std::uint32_t kWindSeedZ = 1034;

// Two octaves (frequencies 8 and 16) of gradient noise at (x, y), weighted
// 0.8 towards the low one; normally in [0, 1], exactly 0.5 on lattice points.
float wind_noise(float x, float y, std::uint32_t seed);

// The wind at a world position, for the wind's scroll offset.
glm::vec3 wind_at(glm::vec3 position, glm::vec2 scroll_offset, const WindSettings& settings);

// One cloth's pose in the world: its node's world matrix, and the rotation and
// uniform scale taken out of it.
struct ClothPose {
  glm::mat4 world{1.0F};
  glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
  float scale = 1.0F;
};

// Appends one force per vertex, in the cloth's local frame, to `forces`.
// `positions` and `normals` are local and of equal length.
void sample_cloth_wind(std::span<const glm::vec3> positions, std::span<const glm::vec3> normals, const ClothPose& pose,
                       const WindSettings& wind, glm::vec2 scroll_offset, const ClothWindSettings& cloth,
                       std::vector<glm::vec3>& forces);

}  // namespace tavik_scene_runtime::wind

// Every field must be given, in YAML and JSON alike; YAML text holds a mapping.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_scene_runtime::wind::ClothWindSettings>
    : tavik_feature_toggles::RecordForm<tavik_scene_runtime::wind::ClothWindSettings> {
  static constexpr std::string_view kTypeName = "tavik_scene_runtime::procedural_mesh::cloth::ClothWindSettings";
  static constexpr bool kYamlMappingOnly = true;
  static constexpr auto kFields = std::make_tuple(
      tavik_feature_toggles::required_field("enabled", &tavik_scene_runtime::wind::ClothWindSettings::enabled),
      tavik_feature_toggles::required_field("scale", &tavik_scene_runtime::wind::ClothWindSettings::scale),
      tavik_feature_toggles::required_field("min_facing", &tavik_scene_runtime::wind::ClothWindSettings::min_facing));
  // The record's schema with the descriptions of the type and of its two factors (wind.cpp).
  static Json json_schema();
};

namespace tavik_scene_runtime::wind {

// The cloth wind toggle ("e295534f816850ff"). A cloth whose own settings equal
// its retail value exactly takes the toggle's current value instead.
extern constinit const tavik_feature_toggles::FeatureToggle<ClothWindSettings> kClothWind;
ClothWindSettings effective_cloth_wind(const ClothWindSettings& own);

}  // namespace tavik_scene_runtime::wind
