#pragma once
// Navigation-mesh tiles: one tile of a world's navigation mesh, its position
// in the mesh's tile grid and its bytes in the navigation library's tile
// format, copied out of the archived 24-byte record by the loader. The scene
// runtime's navigation world adds the tile to its mesh. Loads run on IO
// threads and fail by the streamer's failed-load policy.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"

namespace tavik_navmesh_streamer {

inline constexpr std::size_t kNavMeshTileSize = 24;

struct StreamedNavMeshTile {
  static constexpr std::string_view kTypePath = "tavik_navmesh_streamer::StreamedNavMeshTile";
  static constexpr std::size_t kRootSize = kNavMeshTileSize;

  // The tile's bytes must lie inside the object, before the record.
  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root);
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload,
                                               const tavik_content_addressable_storage::Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  std::vector<std::uint8_t> data;
  std::int32_t tile_x = 0;
  std::int32_t tile_y = 0;

  bool operator==(const StreamedNavMeshTile&) const = default;
};

// Reads a checked record.
StreamedNavMeshTile read_nav_mesh_tile(tavik_archive::ByteSpan bytes, std::uint64_t root);
tavik_archive::Bytes write_nav_mesh_tile(const StreamedNavMeshTile& tile);

}  // namespace tavik_navmesh_streamer
