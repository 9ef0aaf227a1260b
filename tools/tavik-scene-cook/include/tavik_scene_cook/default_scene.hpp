#pragma once
// The default scene: a procedural world that the build cooks into the cooked
// store, so a fresh clone runs the benchmark with no other content. It comes
// at two scales from one description.
//
// The test scale: the world "orsane" spawns a ground, a sphere, an emissive
// egg, a skinned arm and the camera model whose presets "main-sequence" and
// "egg-pan-sequence" carry camera animations, and sets up a terrain. Meshes
// carry levels of detail and meshlet clusters; material lists name RGBA8 and
// BC7 textures with full mip chains; a half-float sky image and an identity
// colour cube complete it. The tests run on it.
//
// The benchmark scale, which the program runs: the same world name, cameras,
// sky and cube names over a heightfield terrain with a lake, forests of
// several tree species, rocks, a town of buildings with glass, metal roofs
// and lit windows, street lamps, a polished sculpture and the egg, a skinned
// walker and a car, with BC7, BC5 and BC4 textures of 1024 x 1024 and a
// graded look.
//
// Deterministic: cooking twice, into the same store or another, with any
// number of threads, stores the same objects under the same content ids
// (every object has its own fixed seed; objects are made in parallel, the
// world is assembled in a fixed order). One cook owns its store while it runs.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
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
// The graded look the retail preset selects (benchmark scale).
inline constexpr std::string_view kGradedCubeName = "orsane-nov-28-color-grade";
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
  // Colour cubes besides the identity (benchmark scale), by name.
  std::vector<std::pair<std::string, Cid>> color_grades;

  // Every stored id above, in field order.
  std::vector<Cid> all() const;
  bool operator==(const CookedScene&) const = default;
};

enum class SceneScale : std::uint8_t { Test, Benchmark };

// Kinds of stored objects, for the report.
enum class ObjectKind : std::uint8_t { Mesh, Texture, Material, Model, Animation, Sky, World };
inline constexpr std::size_t kObjectKindCount = 7;
struct KindTotal {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
};
std::string_view object_kind_name(ObjectKind kind);

// What the cook made, counted by the cook: totals per object kind, then named
// counts in a fixed order (the scene's contents), and its largest mesh and
// texture payloads.
struct CookReport {
  std::array<KindTotal, kObjectKindCount> kinds{};
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  std::string largest_mesh;
  std::uint64_t largest_mesh_bytes = 0;
  std::string largest_texture;
  std::uint64_t largest_texture_bytes = 0;
};

struct CookOptions {
  SceneScale scale = SceneScale::Test;
  // Threads the benchmark scale makes its objects on; 0: as many as the machine has.
  std::uint32_t threads = 0;
  // The benchmark scale's ground colour tiled: the terrain draws it page by
  // page at 16,384 x 16,384 (6.25 cm a texel) from tiled layer colours and a
  // weight map. Off: the ground's layers are stored whole.
  bool tiled_ground = false;
  // Called after each object of the benchmark scale, from any thread, one call at a time.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

struct SceneCook {
  CookedScene scene;
  CookReport report;
};

// Stores every object of the scene and lists the world, the models, the sky
// image and the colour cubes in the table of contents.
std::expected<SceneCook, CookError> cook_scene(CookedStore& store, const CookOptions& options);
// The test scale.
std::expected<CookedScene, CookError> cook_default_scene(CookedStore& store);

}  // namespace tavik_scene_cook
