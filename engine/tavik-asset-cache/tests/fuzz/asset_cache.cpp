// The build cache comes from disk: every check level must refuse bad bytes
// with an error, never crash or loop.

#include <cstddef>
#include <cstdint>

#include "tavik_asset_cache/asset_cache.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_asset_cache::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    // A cache that reads must read back equal from what our writer makes of it.
    if (const auto cache = tavik_asset_cache::deserialize_asset_cache(bytes)) {
      const auto written = tavik_asset_cache::serialize(*cache);
      const auto again =
          tavik_asset_cache::deserialize_asset_cache(tavik_asset_cache::ByteSpan(written.data(), written.size()));
      TAVIK_ASSERT(again && *again == *cache, "a build cache does not survive being written again");
    }
  }
  return 0;
}
