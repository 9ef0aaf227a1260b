#pragma once
// A world as the asset build stores it: its name, its models by name, its
// entity records and its navigation mesh; and the world's navigation mesh, a
// grid of tiles stored as assets of their own. Both are kept in the archived
// layout and read whole into these owned values after their check. Plain
// values.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_ref/asset_ref.hpp"
#include "tavik_content_addressable_storage/error.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_world_api/world_loading.hpp"

namespace tavik_world_api {

using tavik_content_addressable_storage::Cid;

struct Aabb {
  std::array<float, 3> min{};
  std::array<float, 3> max{};

  bool operator==(const Aabb&) const = default;
};

struct WorldNavMeshTile {
  Cid tile;                             // the navigation-mesh tile asset
  std::array<std::uint8_t, 8> extra{};  // carried unchanged for the navigation world

  bool operator==(const WorldNavMeshTile&) const = default;
};

struct WorldNavMeshAsset {
  static constexpr std::string_view kTypePath = "tavik_world_api::WorldNavMeshAsset";

  std::array<std::uint8_t, 52> head{};  // carried unchanged for the navigation world
  Aabb bounds;
  std::array<std::uint32_t, 2> grid{};
  std::array<float, 3> origin{};
  std::array<std::uint8_t, 24> tail{};  // carried unchanged for the navigation world
  std::vector<WorldNavMeshTile> tiles;

  bool operator==(const WorldNavMeshAsset&) const = default;
};

struct WorldAsset {
  static constexpr std::string_view kTypePath = "tavik_world_api::WorldAsset";

  std::string name;
  std::vector<std::pair<std::string, tavik_asset_ref::AssetRef<tavik_model_api::ModelAsset>>> models;
  std::vector<EntityAsset> entities;
  std::optional<tavik_asset_ref::AssetRef<WorldNavMeshAsset>> navmesh;

  bool operator==(const WorldAsset&) const = default;
};

inline constexpr std::size_t kArchivedWorldAssetSize = 82;
inline constexpr std::size_t kArchivedWorldNavMeshAssetSize = 136;

tavik_archive::Bytes serialize(const WorldAsset& world);
tavik_archive::Bytes serialize(const WorldNavMeshAsset& navmesh);

// Check the record at `root` and everything it reaches; a failure names the
// innermost check and the chain of records and fields that leads to it.
tavik_archive::Check check_world_asset(tavik_archive::Validator& validator, std::uint64_t root);
tavik_archive::Check check_world_navmesh_asset(tavik_archive::Validator& validator, std::uint64_t root);

// Check stored bytes (contents only while archive validation is on) and read
// them; `CheckedArchiveError` carrying the check's text on any failure.
std::expected<WorldAsset, tavik_content_addressable_storage::ContentStoreError> deserialize_world_asset(
    tavik_archive::ByteSpan bytes);
std::expected<WorldNavMeshAsset, tavik_content_addressable_storage::ContentStoreError> deserialize_world_navmesh_asset(
    tavik_archive::ByteSpan bytes);

}  // namespace tavik_world_api
