#pragma once
// The default scene: a procedural world that the build cooks into the cooked
// store, so a fresh clone runs the benchmark with no other content. The world
// "orsane" spawns a ground, a sphere, an emissive egg, a skinned arm and the
// camera model whose presets "main-sequence" and "egg-pan-sequence" carry
// camera animations, and sets up a terrain. Meshes carry levels of detail and
// meshlet clusters; material lists name RGBA8 and BC7 textures with full mip
// chains; a half-float sky image and an identity colour cube complete it.
//
// Deterministic: cooking twice, into the same store or another, stores the
// same objects under the same content ids. Single-threaded; one cook owns its
// store while it runs.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_cook/cooked_store.hpp"

namespace tavik_scene_cook {

using tavik_content_addressable_storage::Cid;
using tavik_cook::CookedStore;
using tavik_cook::CookError;

inline constexpr std::string_view kWorldName = "orsane";
// The name the sky asks for by default.
inline constexpr std::string_view kSkyImageName = "sky17";
inline constexpr std::string_view kColorCubeName = "identity";
inline constexpr std::string_view kMainSequenceCamera = "main-sequence";
inline constexpr std::string_view kEggPanSequenceCamera = "egg-pan-sequence";

// The procedural images the textures are made from.
enum class SceneImage : std::uint8_t {
  Checker,  // stored as RGBA8
  Stone,    // stored as BC7
};
inline constexpr std::uint32_t kSceneImageSize = 64;

// Level 0 of `image`: kSceneImageSize squared RGBA8 texels, rows top to bottom.
std::vector<std::uint8_t> scene_image(SceneImage image);

// What a cook stored, by name, in a fixed order.
struct CookedScene {
  Cid world;
  std::vector<std::pair<std::string, Cid>> models;
  std::vector<std::pair<std::string, Cid>> textures;
  std::vector<std::pair<std::string, Cid>> material_lists;
  Cid terrain;
  Cid terrain_material;
  Cid sky_image;
  Cid color_cube;

  // Every stored id above, in field order.
  std::vector<Cid> all() const;
  bool operator==(const CookedScene&) const = default;
};

// Stores every object of the scene and lists the world, the models, the sky
// image and the colour cube in the table of contents.
std::expected<CookedScene, CookError> cook_default_scene(CookedStore& store);

}  // namespace tavik_scene_cook
