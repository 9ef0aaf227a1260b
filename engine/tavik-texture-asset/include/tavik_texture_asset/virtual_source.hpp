#pragma once
// Where the tiles of a virtual texture come from: a bulk object of the content
// store holding its bordered tiles (tile order and size of `Tiling`, the mip
// tail last), or a generator that draws them on the GPU. A streamed texture
// carries it when it is tiled or generated; the virtual-texture system takes
// it at registration. Plain value.

#include <cstdint>
#include <string>
#include <variant>

#include "tavik_texture_asset/texture_record.hpp"

namespace tavik_texture_asset {

struct BulkSource {
  Cid bulk;
  std::uint64_t offset = 0;  // of the first tile inside the bulk payload
  bool operator==(const BulkSource&) const = default;
};

struct VirtualSource {
  std::string name;
  TextureFormat format;  // as stored
  std::variant<BulkSource, TileGenerator> source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 0;
  bool operator==(const VirtualSource&) const = default;
};

}  // namespace tavik_texture_asset
