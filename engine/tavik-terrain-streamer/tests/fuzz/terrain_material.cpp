// Terrain-material records come from the content store: at every check level
// a record is refused with an error or read, never a crash; a record that
// reads survives being written again.

#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_terrain_streamer/terrain_material.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_archive::ByteSpan bytes(data, size);
  for (const auto level : {tavik_archive::CheckLevel::Structure, tavik_archive::CheckLevel::Full}) {
    tavik_archive::Validator validator(bytes, level);
    const auto root = validator.root(tavik_terrain_streamer::kTerrainMaterialAssetSize);
    if (!root || !tavik_terrain_streamer::check_terrain_material_asset(validator, *root)) continue;
    const auto material = tavik_terrain_streamer::read_terrain_material_asset(bytes, *root);
    const auto written = tavik_terrain_streamer::write_terrain_material_asset(material);
    TAVIK_ASSERT(tavik_terrain_streamer::read_terrain_material_asset(written, 0) == material,
                 "a terrain material does not survive being written again");
  }
  return 0;
}
