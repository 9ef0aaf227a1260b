// The build cache comes from disk: every check level must refuse bad bytes
// with an error, never crash or loop.

#include <cstddef>
#include <cstdint>

#include "tavik_asset_cache/asset_cache.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_asset_cache::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    (void)tavik_asset_cache::deserialize_asset_cache(bytes);
  }
  return 0;
}
