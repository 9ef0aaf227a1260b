#pragma once
// The packed index: a whole key-value table serialised as one value (version
// 1, entry count, then length-prefixed keys and values, all integers u32
// little-endian). Read by `PackedKvStore` from a file it did not write, so the
// reader checks every length against the bytes it has. Pure functions.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_key_value_store_api {

inline constexpr std::uint32_t kPackedIndexVersion = 1;
// The largest key length, value length and entry count the format can carry.
inline constexpr std::uint64_t kPackedIndexLimit = 0xFFFF'FFFFu;

// Values are shared buffers so that blobs and views handed out keep them alive.
using PackedValue = std::shared_ptr<const Bytes>;
using PackedTable = std::map<Bytes, PackedValue>;

enum class PackedIndexErrorKind : std::uint8_t {
  Truncated,           // the data ends before the header or an entry does
  UnsupportedVersion,  // the version is not 1
};

struct PackedIndexError {
  PackedIndexErrorKind kind;
  std::uint32_t version = 0;      // UnsupportedVersion: the version found
  std::uint64_t entry_index = 0;  // Truncated: the entry that does not fit (the header is entry 0 of a short file)

  std::string message() const;
};

// The table in the index; when a key occurs twice the later entry wins, and
// bytes after the last entry are ignored.
std::expected<PackedTable, PackedIndexError> parse_packed_index(ByteSpan bytes);

// Version 1, then every entry in ascending key order. Stops the program when
// the table exceeds the format's limits; `PackedKvStore::put` refuses such
// entries first.
Bytes serialize_packed_index(const PackedTable& table);

}  // namespace tavik_key_value_store_api
