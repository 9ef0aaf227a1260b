#pragma once
// The build recipe: which workspace build the running engine needs from the
// asset pipeline, above all the shader target its render device consumes. The
// application makes one with `BuildRecipe::create`, fills it in and hands it
// to the streaming system, which reads only `shader_targets` and carries the
// rest unchanged to the asset server. A plain value, copied as a whole.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_workspace_recipe {

// Copied into every new recipe's `workspace_recipe` (ec7b142621955362, retail true).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kWorkspaceRecipe;

enum class ShaderTarget : std::uint8_t {
  Dxil = 0,
  SpirV = 1,
  Metal = 2,
};

// "DXIL", "SPIR-V", "Metal": also the asset name of the matching shader
// database in the table of contents.
std::string_view display_name(ShaderTarget target);

// What the asset pipeline selects: everything, or only the listed items.
struct Everything {
  bool operator==(const Everything&) const = default;
};
template <class Item>
struct Only {
  std::set<Item> items;
  bool operator==(const Only&) const = default;
};
template <class Item>
using Selection = std::optional<std::variant<Everything, Only<Item>>>;

using Id128 = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kNameSelectionCount = 10;

// Platform codes as the asset pipeline knows them.
inline constexpr std::uint8_t kPlatformDesktop = 0;
inline constexpr std::uint8_t kPlatformHandheld = 2;

struct BuildRecipe {
  std::vector<ShaderTarget> shader_targets;
  std::uint8_t platform = kPlatformDesktop;
  bool workspace_recipe = true;
  std::vector<std::string> packages;
  // Whether streamed textures keep their block-compressed formats; read by
  // the streaming contexts the streaming system makes. Not sent to the asset
  // pipeline.
  bool compressed_textures = true;
  // The fields below are interpreted by the asset pipeline alone.
  std::array<Selection<std::string>, kNameSelectionCount> name_selections{};
  Selection<Id128> id_selection{};
  std::vector<std::string> extra_texts;
  std::optional<std::string> optional_text;
  std::optional<std::uint32_t> optional_count;
  std::array<std::uint64_t, 3> values{0, 1, 0};
  std::uint32_t value32 = 0;
  std::array<bool, 4> flags{false, false, false, true};

  bool operator==(const BuildRecipe&) const = default;

  // The defaults, with the current platform and the workspace-recipe toggle's
  // value at the time of the call.
  static BuildRecipe create();
};

}  // namespace tavik_workspace_recipe
