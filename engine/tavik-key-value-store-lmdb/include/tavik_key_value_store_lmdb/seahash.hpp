#pragma once
// SeaHash, the 64-bit hash that picks a key's LMDB shard. Stored data is found
// again only if this stays bit-for-bit the published function with its default
// seeds. Pure function, safe from any thread.

#include <cstdint>
#include <span>

namespace tavik_key_value_store_lmdb {

std::uint64_t seahash(std::span<const std::uint8_t> bytes);

}  // namespace tavik_key_value_store_lmdb
