#pragma once
// A model's overrides of its materials' values, as the asset build stores
// them inside a model asset and as model streaming hands them to the material
// database. Every field is optional: an absent one leaves the material's own
// value in place. The codes of the small enumerations are kept as stored; the
// material database gives them meaning. Plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_material_api/diffusion_profile.hpp"

namespace tavik_material_api {

enum class ValueOrTexture : std::uint8_t {
  Value = 0,
  Texture = 1,
};

inline constexpr std::uint8_t kLayerTypeCount = 4;
inline constexpr std::uint8_t kProceduralMaterialTypeCount = 1;

struct LayerOverride {
  std::optional<std::uint8_t> layer_type;  // code below kLayerTypeCount
  std::optional<float> ior;
  std::optional<std::array<float, 3>> base_color;
  std::optional<float> alpha;
  std::optional<bool> is_conductor;
  std::optional<ConductorType> conductor_type;
  std::optional<float> roughness_factor;
  std::optional<float> thickness;
  std::optional<DiffusionProfileType> diffusion_profile_type;
  std::optional<ValueOrTexture> base_color_value_or_texture;
  std::optional<ValueOrTexture> metal_roughness_value_or_texture;

  bool operator==(const LayerOverride&) const = default;
};

struct MaterialOverride {
  std::string name;
  std::optional<std::string> neural_material;
  std::optional<std::uint32_t> layer_count;
  std::optional<std::array<float, 3>> radiance;
  std::optional<float> custom_grayscale;
  std::optional<ValueOrTexture> custom_grayscale_value_or_texture;
  std::vector<LayerOverride> layer;
  std::optional<std::uint8_t> procedural_material_type;  // code below kProceduralMaterialTypeCount

  bool operator==(const MaterialOverride&) const = default;
};

// Archived sizes.
inline constexpr std::size_t kArchivedLayerOverrideSize = 45;
inline constexpr std::size_t kArchivedMaterialOverrideSize = 76;

// Writes the overrides' out-of-line data and then their records; put the
// result into a list field with `Record::put_list`.
tavik_archive::Block write_material_overrides(tavik_archive::Writer& writer,
                                              std::span<const MaterialOverride> overrides);
// Checks the list field at `at` of "ArchivedMaterialOverride" records; a
// failure names the record, the field and the element index.
tavik_archive::Check check_material_overrides(tavik_archive::Validator& validator, std::uint64_t at,
                                              std::uint64_t limit);
// The overrides of a checked list field.
std::vector<MaterialOverride> load_material_overrides(tavik_archive::ByteSpan bytes, std::uint64_t at);

}  // namespace tavik_material_api
