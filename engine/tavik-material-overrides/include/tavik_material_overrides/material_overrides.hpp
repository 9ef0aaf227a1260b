#pragma once
// The material overrides file: how the materials a user changed in the
// Materials editor differ from their streamed assets, as TOML text in
// "models/material_overrides/<name>.toml" under the per-user data directory.
// The records are the material API's `MaterialOverride`s (the same records a
// model asset carries); this library gives them their text form and writes
// and reads the file.
//
// Reading treats the text as outside data: it is bounded in bytes, names,
// overrides and layers, refuses unknown keys, wrong types, unknown enumeration
// names and numbers that are no finite f32, and answers an error that names
// the override and the key. Pure functions except `save_toml` and `load_toml`,
// which touch only their one file; safe from any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_material_api/material_override.hpp"

namespace tavik_material_overrides {

using tavik_material_api::LayerOverride;
using tavik_material_api::MaterialOverride;

inline constexpr std::string_view kLogTarget = "tavik_material_overrides";

// What a read accepts.
inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxOverrides = 65536;
inline constexpr std::size_t kMaxNameBytes = 1024;
// A material has at most four layers: `layer` tables past the fourth are ignored.
inline constexpr std::size_t kMaxLayers = 4;

struct MaterialOverridesAsset {
  std::vector<MaterialOverride> material_override;

  // Writes the asset to `overrides_path(name)`, replacing an earlier file.
  // Every failure is logged under `kLogTarget`; none is returned.
  static void save_toml(std::string_view name, const MaterialOverridesAsset& asset);

  bool operator==(const MaterialOverridesAsset&) const = default;
};

// The TOML text: `material_override` as an array of tables, each override's
// `layer` list nested in it, absent fields without a key; an empty list is an
// empty document. Fails on a name that is not UTF-8 or a value that is not finite.
std::expected<std::string, std::string> to_toml(const MaterialOverridesAsset& asset);
std::expected<MaterialOverridesAsset, std::string> from_toml(std::string_view text);

// The per-user data directory joined with "models/material_overrides/<name>.toml";
// separators and parent components in `name` are replaced, so the file stays
// in that folder.
std::filesystem::path overrides_path(std::string_view name);

// The file `overrides_path(name)`; an absent file is an empty asset.
std::expected<MaterialOverridesAsset, std::string> load_toml(std::string_view name);

// The name a scene's overrides are saved under: its one model's name, or
// "unnamed_model" when that model has none; "overrides" for any other scene.
std::string scene_overrides_name(std::size_t model_count, const std::optional<std::string>& single_model_name);

}  // namespace tavik_material_overrides
