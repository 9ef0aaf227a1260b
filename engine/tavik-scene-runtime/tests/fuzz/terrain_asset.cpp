// Terrain assets are read from the content store when a world's terrain is
// set up: every check level must refuse bad bytes with an error, never crash,
// and a record that reads must name two ids with known codecs.

#include <cstddef>
#include <cstdint>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/scene_system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_archive::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    const auto record = tavik_scene_runtime::scene_system::read_terrain_asset(bytes);
    if (record && full) {
      TAVIK_ASSERT(
          static_cast<std::uint8_t>(record->model.codec) < tavik_content_addressable_storage::kCodecCount &&
              static_cast<std::uint8_t>(record->material.codec) < tavik_content_addressable_storage::kCodecCount,
          "a fully checked terrain asset names known codecs");
    }
  }
  return 0;
}
