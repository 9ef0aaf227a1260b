// World navigation-mesh records are read from the content store: every check level must
// refuse bad bytes with an error, never crash or loop.

#include <cstddef>
#include <cstdint>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_world_api/world_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_archive::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    (void)tavik_world_api::deserialize_world_navmesh_asset(bytes);
  }
  return 0;
}
