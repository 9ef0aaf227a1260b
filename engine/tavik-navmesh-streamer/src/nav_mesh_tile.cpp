/*
 * Converts a tile to and from its archived form, in which the tile's bytes come first and the
 * fixed 24-byte record ends the object. Reading relies on `check` having accepted the record.
 */
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"

#include <array>

namespace tavik_navmesh_streamer {
namespace {

constexpr std::uint64_t kTileX = 0, kTileY = 4, kData = 8;

// Stores the value in little-endian order. Shifting the unsigned form keeps negative values exact:
// -2 becomes FE FF FF FF.
void put_i32(tavik_archive::Record& record, std::size_t at, std::int32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
  record.put_bytes(at, bytes);
}

}  // namespace

// Only `data` needs checking, since any 32 bits are a valid coordinate. Passing `root` as the
// limit keeps the bytes in front of the record.
tavik_archive::Check StreamedNavMeshTile::check(tavik_archive::Validator& validator, std::uint64_t root) {
  auto block = validator.byte_string(root + kData, root);
  if (!block) return tavik_archive::in_field(std::unexpected(std::move(block.error())), "ArchivedNavMeshTile", "data");
  return {};
}

StreamedNavMeshTile read_nav_mesh_tile(tavik_archive::ByteSpan bytes, std::uint64_t root) {
  const tavik_archive::ByteSpan data = tavik_archive::load_byte_string(bytes, root + kData);
  return StreamedNavMeshTile{std::vector<std::uint8_t>(data.begin(), data.end()),
                             static_cast<std::int32_t>(tavik_archive::load_u32(bytes, root + kTileX)),
                             static_cast<std::int32_t>(tavik_archive::load_u32(bytes, root + kTileY))};
}

tavik_archive::Bytes write_nav_mesh_tile(const StreamedNavMeshTile& tile) {
  tavik_archive::Writer writer;
  // The bytes must be written before the record, which has to end up last.
  const tavik_archive::Block data = writer.write_bytes(tile.data);
  tavik_archive::Record root(writer, kNavMeshTileSize);
  put_i32(root, kTileX, tile.tile_x);
  put_i32(root, kTileY, tile.tile_y);
  root.put_list(kData, data);
  root.commit();
  return std::move(writer).finish();
}

std::expected<void, std::string> StreamedNavMeshTile::load(tavik_archive::ByteSpan payload,
                                                           const tavik_content_addressable_storage::Cid& cid,
                                                           tavik_asset_streamer::StreamingContext& context) {
  // The record is the payload's last 24 bytes: in a 32-byte payload it starts at 8.
  context.loading_asset(cid, read_nav_mesh_tile(payload, payload.size() - kRootSize));
  return {};
}

}  // namespace tavik_navmesh_streamer
