// Navigation-mesh tile records come from the content store: at every check
// level a record is refused with an error or read, never a crash.

#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_archive::ByteSpan bytes(data, size);
  for (const auto level : {tavik_archive::CheckLevel::Structure, tavik_archive::CheckLevel::Full}) {
    tavik_archive::Validator validator(bytes, level);
    const auto root = validator.root(tavik_navmesh_streamer::kNavMeshTileSize);
    if (!root || !tavik_navmesh_streamer::StreamedNavMeshTile::check(validator, *root)) continue;
    const auto tile = tavik_navmesh_streamer::read_nav_mesh_tile(bytes, *root);
    const auto written = tavik_navmesh_streamer::write_nav_mesh_tile(tile);
    TAVIK_ASSERT(tavik_navmesh_streamer::read_nav_mesh_tile(written, written.size() - 24) == tile,
                 "a tile does not survive being written again");
  }
  return 0;
}
