#pragma once
// The archived hash map: a 24-byte field (offset to the control bytes, entry
// count, capacity) over a table of `capacity` fixed-size entries followed by
// one control byte per entry (0xFF empty, else the top seven bits of the key's
// hash). Keys are placed by FxHash with linear probing; the capacity keeps the
// load at or below 7/8. An empty map has no table: offset 1, count 0,
// capacity 0. Readers iterate entries in table order.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "tavik_archive/archive.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_archive {

inline constexpr std::size_t kHashMapSize = 24;
inline constexpr std::uint8_t kEmptyControl = 0xFF;

// FxHash over the key's little-endian 64-bit words, then its remaining bytes
// one at a time.
inline std::uint64_t fx_hash(ByteSpan key) {
  constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;
  std::uint64_t hash = 0;
  const auto mix = [&](std::uint64_t word) { hash = (((hash << 5) | (hash >> 59)) ^ word) * kSeed; };
  std::size_t at = 0;
  for (; at + 8 <= key.size(); at += 8) mix(load_u64(key, at));
  for (; at < key.size(); ++at) mix(key[at]);
  return hash;
}

constexpr std::uint64_t hash_map_capacity(std::uint64_t count) {
  return count == 0 ? 0 : std::max(count + 1, count * 8 / 7);
}

struct HashMapHeader {
  std::uint64_t control = 0;
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;
};

inline void put_hash_map(Record& record, std::size_t at, const HashMapHeader& header) {
  if (header.capacity == 0) {
    record.put_u64(at, static_cast<std::uint64_t>(kNoTarget));
  } else {
    record.put_offset(at, header.control);
  }
  record.put_u64(at + 8, header.count);
  record.put_u64(at + 16, header.capacity);
}

// Writes the table of a map with the unique fixed-width `keys`.
// `prepare(writer, index)` writes the out-of-line data of value `index` (in
// table order) and `put(record, at, prepared)` fills its value in the entry.
template <class Prepare, class Put>
HashMapHeader write_hash_map(Writer& writer, std::span<const ByteSpan> keys, std::size_t key_width,
                             std::size_t value_width, Prepare&& prepare, Put&& put) {
  const std::uint64_t capacity = hash_map_capacity(keys.size());
  if (capacity == 0) return {};
  std::vector<std::uint8_t> control(capacity, kEmptyControl);
  std::vector<std::size_t> slot_key(capacity);
  for (std::size_t index = 0; index < keys.size(); ++index) {
    TAVIK_ASSERT_EQ(keys[index].size(), key_width);
    const std::uint64_t hash = fx_hash(keys[index]);
    std::uint64_t slot = hash % capacity;
    while (control[slot] != kEmptyControl) slot = (slot + 1) % capacity;
    control[slot] = static_cast<std::uint8_t>(hash >> 57);
    slot_key[slot] = index;
  }
  using Prepared = decltype(prepare(writer, std::size_t{}));
  std::vector<std::optional<Prepared>> prepared(capacity);
  for (std::uint64_t slot = 0; slot < capacity; ++slot) {
    if (control[slot] != kEmptyControl) prepared[slot].emplace(prepare(writer, slot_key[slot]));
  }
  for (std::uint64_t slot = 0; slot < capacity; ++slot) {
    Record entry(writer, key_width + value_width);
    if (prepared[slot]) {
      entry.put_bytes(0, keys[slot_key[slot]]);
      put(entry, key_width, *prepared[slot]);
    }
    entry.commit();
  }
  const Block table = writer.write_bytes(control);
  return HashMapHeader{table.position, keys.size(), capacity};
}

// Calls `visit(entry_position)` for every occupied entry of the validated map
// field at `at`, in table order; the key is the entry's first bytes.
template <class Visit>
void for_each_hash_entry(ByteSpan bytes, std::uint64_t at, std::size_t entry_size, Visit&& visit) {
  const std::uint64_t capacity = load_u64(bytes, at + 16);
  if (capacity == 0) return;
  const auto control = target_of(bytes, at);
  TAVIK_ASSERT(control.has_value(), "hash map offset leaves the archive");
  const std::uint64_t entries = *control - capacity * entry_size;
  for (std::uint64_t slot = 0; slot < capacity; ++slot) {
    if (load_u8(bytes, *control + slot) != kEmptyControl) visit(entries + slot * entry_size);
  }
}

// Checks the map field at `at`: the entries and control bytes inside the
// buffer, control bytes well formed, as many occupied entries as the field
// says, and each occupied entry with `entry(position, limit)`.
template <class CheckEntry>
Check check_hash_map(Validator& validator, std::uint64_t at, std::size_t entry_size, std::uint64_t limit,
                     CheckEntry&& entry) {
  const ByteSpan bytes = validator.bytes();
  const std::uint64_t count = load_u64(bytes, at + 8);
  const std::uint64_t capacity = load_u64(bytes, at + 16);
  if (capacity == 0) {
    if (count != 0)
      return std::unexpected(archive_error(fmt::format("hash map of capacity 0 holds {} entries", count)));
    return {};
  }
  if (count > capacity) {
    return std::unexpected(archive_error(fmt::format("hash map holds {} entries in {} slots", count, capacity)));
  }
  const auto control = target_of(bytes, at);
  if (!control) return std::unexpected(archive_error("hash map offset leaves the archive"));
  // The entries lie right before the control bytes; check the whole table as one block.
  if (capacity > *control / entry_size) {
    return std::unexpected(
        archive_error(fmt::format("hash table of {} slots does not fit before {}", capacity, *control)));
  }
  const std::uint64_t entries = *control - capacity * entry_size;
  if (auto reserved = validator.reserve(entries, capacity, entry_size + 1, limit); !reserved) return reserved;
  std::uint64_t occupied = 0;
  for (std::uint64_t slot = 0; slot < capacity; ++slot) {
    const std::uint8_t byte = load_u8(bytes, *control + slot);
    if (byte == kEmptyControl) continue;
    if (byte >= 0x80) return std::unexpected(archive_error(fmt::format("invalid hash map control byte {}", byte)));
    ++occupied;
  }
  if (occupied != count) {
    return std::unexpected(archive_error(fmt::format("hash map holds {} entries, its field says {}", occupied, count)));
  }
  for (std::uint64_t slot = 0; slot < capacity; ++slot) {
    if (load_u8(bytes, *control + slot) == kEmptyControl) continue;
    if (auto checked = entry(entries + slot * entry_size, entries); !checked) return checked;
  }
  validator.claim(*control + capacity);
  return {};
}

}  // namespace tavik_archive
