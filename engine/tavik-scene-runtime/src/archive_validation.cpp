/*
 * Validates archived scene assets, and writes and reads the terrain record. validate_scene_asset
 * looks up a root size and a check function by asset kind and hands both to access_archived_root,
 * whose error it passes on. The terrain writer, check and reader share one set of field offsets,
 * so a layout change has to touch all three together.
 */
#include "tavik_scene_runtime/archive_validation.hpp"

#include "tavik_asset_ref/archived_asset_ref.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_runtime {
namespace {

namespace cas = tavik_content_addressable_storage;

// Byte offsets from the record root. The model id has the bytes 0 to 32, the material's tag sits
// at 33, and the material id, if there is one, starts at 34.
constexpr std::uint64_t kModel = 0, kMaterial = 33;
constexpr std::string_view kTerrainRecord = "ArchivedTerrainAsset";

tavik_archive::Check check_terrain(tavik_archive::Validator& validator, std::uint64_t root) {
  if (auto checked = tavik_asset_ref::check_asset_ref(validator, root + kModel); !checked) {
    return tavik_archive::in_field(std::move(checked), kTerrainRecord, "model");
  }
  auto material = tavik_asset_ref::check_optional(validator, root + kMaterial, [](auto& v, std::uint64_t at) {
    return tavik_archive::in_field(tavik_asset_ref::check_asset_ref(v, at), "ArchivedOption", "Some");
  });
  if (!material) return tavik_archive::in_field(std::move(material), kTerrainRecord, "material");
  return {};
}

using RootCheck = tavik_archive::Check (*)(tavik_archive::Validator&, std::uint64_t);

// Has to cover the same kinds as root_size, since validate_scene_asset pairs the two results. A
// value outside the enum falls through the switch and panics.
RootCheck root_check(SceneAssetKind kind) {
  switch (kind) {
    case SceneAssetKind::NavMeshTile: return &tavik_navmesh_streamer::StreamedNavMeshTile::check;
    case SceneAssetKind::WorldNavMesh: return &tavik_world_api::check_world_navmesh_asset;
    case SceneAssetKind::Model: return &tavik_model_api::check_model_asset;
    case SceneAssetKind::Terrain: return &check_terrain;
    case SceneAssetKind::World: return &tavik_world_api::check_world_asset;
  }
  tavik_panic("unknown scene asset kind");
}

}  // namespace

tavik_archive::Bytes serialize(const TerrainRecord& terrain) {
  tavik_archive::Writer writer;
  tavik_archive::Record root(writer, kArchivedTerrainAssetSize);
  cas::put_cid(root, kModel, terrain.model);
  // Tag 1 announces an id at the next byte. With tag 0 no id is written, and
  // deserialize_terrain_asset does not read past the tag.
  root.put_u8(kMaterial, terrain.material ? 1 : 0);
  if (terrain.material) cas::put_cid(root, kMaterial + 1, *terrain.material);
  root.commit();
  return std::move(writer).finish();
}

tavik_archive::Check check_terrain_asset(tavik_archive::Validator& validator, std::uint64_t root) {
  return check_terrain(validator, root);
}

// The terrain check runs inside access_archived_root, so fields are loaded only after it has
// returned a root offset.
std::expected<TerrainRecord, cas::ContentStoreError> deserialize_terrain_asset(tavik_archive::ByteSpan bytes) {
  auto root = tavik_asset_ref::access_archived_root(bytes, kArchivedTerrainAssetSize, check_terrain);
  if (!root) return std::unexpected(root.error());
  TerrainRecord terrain{cas::load_cid(bytes, *root + kModel), std::nullopt};
  // Only tag 1 carries a material; unchecked bytes may hold anything else.
  if (tavik_archive::load_u8(bytes, *root + kMaterial) == 1)
    terrain.material = cas::load_cid(bytes, *root + kMaterial + 1);
  return terrain;
}

std::size_t root_size(SceneAssetKind kind) {
  switch (kind) {
    case SceneAssetKind::NavMeshTile: return tavik_navmesh_streamer::kNavMeshTileSize;
    case SceneAssetKind::WorldNavMesh: return tavik_world_api::kArchivedWorldNavMeshAssetSize;
    case SceneAssetKind::Model: return tavik_model_api::kArchivedModelAssetSize;
    case SceneAssetKind::Terrain: return kArchivedTerrainAssetSize;
    case SceneAssetKind::World: return tavik_world_api::kArchivedWorldAssetSize;
  }
  tavik_panic("unknown scene asset kind");
}

// Bad bytes come back as an error, while an unknown kind panics in the two lookups.
std::expected<void, cas::ContentStoreError> validate_scene_asset(SceneAssetKind kind, tavik_archive::ByteSpan bytes) {
  auto root = tavik_asset_ref::access_archived_root(bytes, root_size(kind), root_check(kind));
  if (!root) return std::unexpected(root.error());
  return {};
}

}  // namespace tavik_scene_runtime
