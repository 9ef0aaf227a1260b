// Scene assets come from the content store: the first byte picks the kind,
// the rest are its stored bytes. Every kind, at every check level, must refuse
// bad bytes with an error, never crash or loop; a terrain asset that passes
// must read back the same after being written again.

#include <cstddef>
#include <cstdint>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/archive_validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<tavik_scene_runtime::SceneAssetKind>(data[0] % 5);
  const tavik_archive::ByteSpan bytes(data + 1, size - 1);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    (void)tavik_scene_runtime::validate_scene_asset(kind, bytes);
    if (kind != tavik_scene_runtime::SceneAssetKind::Terrain) continue;
    const auto terrain = tavik_scene_runtime::deserialize_terrain_asset(bytes);
    if (!terrain) continue;
    const auto again = tavik_scene_runtime::deserialize_terrain_asset(tavik_scene_runtime::serialize(*terrain));
    TAVIK_ASSERT(again && *again == *terrain, "a terrain asset does not survive being written again");
  }
  return 0;
}
