#pragma once
// Access to the archived scene assets the scene runtime reads: navmesh tiles,
// world navmeshes, models, terrain assets and worlds. The terrain asset's
// 67-byte record is defined here; the others come with their own libraries.
// Every access checks the root record and everything it reaches (contents too
// while archive validation, 2936b4f8f185a4e6, is on) and refuses a bad archive
// with `CheckedArchiveError`, whose text names the failing check, the record
// and the field. Pure functions over borrowed bytes; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"

namespace tavik_scene_runtime {

// A terrain asset: the terrain's model and, optionally, its material.
struct TerrainRecord {
  tavik_content_addressable_storage::Cid model;
  std::optional<tavik_content_addressable_storage::Cid> material;

  bool operator==(const TerrainRecord&) const = default;
};

// `model` (a 33-byte asset reference), then `material` (an optional one).
inline constexpr std::size_t kArchivedTerrainAssetSize = 67;

tavik_archive::Bytes serialize(const TerrainRecord& terrain);
tavik_archive::Check check_terrain_asset(tavik_archive::Validator& validator, std::uint64_t root);
std::expected<TerrainRecord, tavik_content_addressable_storage::ContentStoreError> deserialize_terrain_asset(
    tavik_archive::ByteSpan bytes);

enum class SceneAssetKind : std::uint8_t {
  NavMeshTile,   // 24-byte root
  WorldNavMesh,  // 136-byte root
  Model,         // 244-byte root
  Terrain,       // 67-byte root
  World,         // 82-byte root
};

// The size of the kind's root record at the end of its bytes.
std::size_t root_size(SceneAssetKind kind);

// Checks stored bytes as the kind's archive, as its reader does before reading.
std::expected<void, tavik_content_addressable_storage::ContentStoreError> validate_scene_asset(
    SceneAssetKind kind, tavik_archive::ByteSpan bytes);

}  // namespace tavik_scene_runtime
