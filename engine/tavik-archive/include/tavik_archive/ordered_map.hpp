#pragma once
// The archived ordered map: a 16-byte field (offset to the root node, entry
// count) over a tree of nodes of five text keys and five values. A leaf holds
// up to five entries and their count; an inner node holds exactly five and six
// child offsets around them (1 = no child). The in-order walk is ascending.
// Used by the table of contents and every other record with a sorted index.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tavik_archive/archive.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_archive {

inline constexpr std::size_t kMapSize = 16;
inline constexpr std::size_t kNodeSlots = 5;
inline constexpr std::size_t kNodeChildren = kNodeSlots + 1;
// Far more than any map that fits in memory needs; a bound against crafted trees.
inline constexpr int kMaxNodeDepth = 64;

constexpr std::size_t leaf_node_size(std::size_t value_width) { return 89 + kNodeSlots * value_width; }
constexpr std::size_t inner_node_size(std::size_t value_width) { return 129 + kNodeSlots * value_width; }

namespace detail {

// Where the parts of a node sit for keys of `key_width` and values of
// `value_width` bytes: the type byte, five keys, five values, then the leaf
// count or the six child offsets.
constexpr std::size_t node_key_at(std::size_t key_width, std::size_t slot) { return 1 + key_width * slot; }
constexpr std::size_t node_value_at(std::size_t key_width, std::size_t width, std::size_t slot) {
  return 1 + kNodeSlots * key_width + width * slot;
}
constexpr std::size_t node_tail_at(std::size_t key_width, std::size_t width) {
  return 1 + kNodeSlots * (key_width + width);
}
// The tail of a node with text keys.
constexpr std::size_t node_tail_at(std::size_t width) { return node_tail_at(kTextSize, width); }
constexpr std::size_t node_size(std::size_t key_width, std::size_t width, bool inner) {
  return node_tail_at(key_width, width) + (inner ? 8 * kNodeChildren : 8);
}

// How an inner node over `count` (> 5) entries starting at `first` splits them:
// the five entries it keeps and the range of each child, as even as possible
// with the larger children first, so the shape depends on the count alone.
struct Split {
  std::array<std::size_t, kNodeSlots> entries{};
  std::array<std::size_t, kNodeChildren> child_first{};
  std::array<std::size_t, kNodeChildren> child_count{};
};

inline Split split_node(std::size_t first, std::size_t count) {
  Split split;
  const std::size_t rest = count - kNodeSlots;
  std::size_t next = first;
  for (std::size_t child = 0; child < kNodeChildren; ++child) {
    split.child_first[child] = next;
    split.child_count[child] = rest / kNodeChildren + (child < rest % kNodeChildren ? 1 : 0);
    next += split.child_count[child];
    if (child < kNodeSlots) split.entries[child] = next++;
  }
  return split;
}

// Text keys: 16-byte text fields, their long bytes written out of line.
struct TextKeys {
  static constexpr std::size_t kWidth = kTextSize;
  std::span<const std::string_view> keys;

  std::size_t size() const { return keys.size(); }
  PreparedText prepare(Writer& writer, std::size_t index) const { return writer.prepare_text(keys[index]); }
  static void put(Record& record, std::size_t at, const PreparedText& prepared) { record.put_text(at, prepared); }
  static Check check(Validator& validator, std::uint64_t at, std::uint64_t limit) { return validator.text(at, limit); }
};

// Unsigned 64-bit keys, stored inline.
struct U64Keys {
  static constexpr std::size_t kWidth = 8;
  std::span<const std::uint64_t> keys;

  std::size_t size() const { return keys.size(); }
  std::uint64_t prepare(Writer&, std::size_t index) const { return keys[index]; }
  static void put(Record& record, std::size_t at, std::uint64_t key) { record.put_u64(at, key); }
  static Check check(Validator&, std::uint64_t, std::uint64_t) { return {}; }
};

template <class Keys, class Prepare, class Put>
std::uint64_t write_node(Writer& writer, const Keys& keys, std::size_t first, std::size_t count, std::size_t width,
                         Prepare& prepare, Put& put) {
  constexpr std::size_t kKeyWidth = Keys::kWidth;
  const bool inner = count > kNodeSlots;
  Split split;
  std::size_t used = count;
  if (inner) {
    split = split_node(first, count);
    used = kNodeSlots;
  } else {
    for (std::size_t slot = 0; slot < count; ++slot) split.entries[slot] = first + slot;
  }
  using PreparedKey = decltype(keys.prepare(writer, std::size_t{}));
  std::vector<PreparedKey> prepared_keys;
  for (std::size_t slot = 0; slot < used; ++slot) prepared_keys.push_back(keys.prepare(writer, split.entries[slot]));
  using Prepared = decltype(prepare(writer, std::size_t{}));
  std::vector<Prepared> values;
  for (std::size_t slot = 0; slot < used; ++slot) values.push_back(prepare(writer, split.entries[slot]));
  std::array<std::int64_t, kNodeChildren> children{};
  std::array<bool, kNodeChildren> present{};
  if (inner) {
    for (std::size_t child = 0; child < kNodeChildren; ++child) {
      if (split.child_count[child] == 0) continue;
      present[child] = true;
      children[child] = static_cast<std::int64_t>(
          write_node(writer, keys, split.child_first[child], split.child_count[child], width, prepare, put));
    }
  }
  Record node(writer, node_size(kKeyWidth, width, inner));
  node.put_u8(0, inner ? 1 : 0);
  for (std::size_t slot = 0; slot < used; ++slot) {
    Keys::put(node, node_key_at(kKeyWidth, slot), prepared_keys[slot]);
    put(node, node_value_at(kKeyWidth, width, slot), values[slot]);
  }
  if (!inner) {
    node.put_u64(node_tail_at(kKeyWidth, width), count);
  } else {
    for (std::size_t child = 0; child < kNodeChildren; ++child) {
      const std::size_t at = node_tail_at(kKeyWidth, width) + 8 * child;
      if (present[child]) {
        node.put_offset(at, static_cast<std::uint64_t>(children[child]));
      } else {
        node.put_u64(at, static_cast<std::uint64_t>(kNoTarget));
      }
    }
  }
  return node.commit();
}

template <class Visit>
void walk_node(ByteSpan bytes, std::uint64_t node, std::size_t key_width, std::size_t width, Visit& visit) {
  const bool inner = load_u8(bytes, node) == 1;
  const std::uint64_t tail = node + node_tail_at(key_width, width);
  const std::uint64_t used = inner ? kNodeSlots : load_u64(bytes, tail);
  for (std::uint64_t slot = 0; slot <= used; ++slot) {
    if (inner && load_i64(bytes, tail + 8 * slot) != kNoTarget) {
      const auto child = target_of(bytes, tail + 8 * slot);
      TAVIK_ASSERT(child.has_value(), "map child offset leaves the archive");
      walk_node(bytes, *child, key_width, width, visit);
    }
    if (slot < used) visit(node + node_key_at(key_width, slot), node + node_value_at(key_width, width, slot));
  }
}

template <class Keys, class CheckValue>
Check check_node(Validator& validator, std::uint64_t node, std::size_t width, std::uint64_t limit, int depth,
                 CheckValue& value, std::uint64_t& found) {
  constexpr std::size_t kKeyWidth = Keys::kWidth;
  if (depth > kMaxNodeDepth) return std::unexpected(archive_error("map tree is deeper than 64 levels"));
  if (auto reserved = validator.reserve(node, 1, 1, limit); !reserved) return reserved;
  const std::uint8_t type = load_u8(validator.bytes(), node);
  if (type > 1) return std::unexpected(archive_error(fmt::format("invalid map node type {}", type)));
  const bool inner = type == 1;
  const std::size_t size = node_size(kKeyWidth, width, inner);
  if (auto reserved = validator.reserve(node, 1, size, limit); !reserved) return reserved;
  const std::uint64_t tail = node + node_tail_at(kKeyWidth, width);
  const std::uint64_t used = inner ? kNodeSlots : load_u64(validator.bytes(), tail);
  if (used > kNodeSlots) return std::unexpected(archive_error(fmt::format("map leaf holds {} entries", used)));
  for (std::uint64_t slot = 0; slot < used; ++slot) {
    if (auto checked = Keys::check(validator, node + node_key_at(kKeyWidth, slot), node); !checked) return checked;
  }
  for (std::uint64_t slot = 0; slot < used; ++slot) {
    if (auto checked = value(node + node_value_at(kKeyWidth, width, slot), node); !checked) return checked;
  }
  if (inner) {
    for (std::size_t child = 0; child < kNodeChildren; ++child) {
      const std::uint64_t at = tail + 8 * child;
      if (load_i64(validator.bytes(), at) == kNoTarget) continue;
      const auto target = target_of(validator.bytes(), at);
      if (!target) return std::unexpected(archive_error("map child offset leaves the archive"));
      if (auto checked = check_node<Keys>(validator, *target, width, node, depth + 1, value, found); !checked) {
        return checked;
      }
    }
  }
  found += used;
  validator.claim(node + size);
  return {};
}

template <class Keys, class CheckValue>
Check check_map(Validator& validator, std::uint64_t at, std::size_t value_width, std::uint64_t limit,
                CheckValue& value) {
  const std::uint64_t count = load_u64(validator.bytes(), at + 8);
  if (count == 0) return {};
  const auto root = target_of(validator.bytes(), at);
  if (!root) return std::unexpected(archive_error("map root offset leaves the archive"));
  std::uint64_t found = 0;
  if (auto checked = check_node<Keys>(validator, *root, value_width, limit, 0, value, found); !checked) {
    return checked;
  }
  if (found != count) {
    return std::unexpected(archive_error(fmt::format("map tree holds {} entries, its field says {}", found, count)));
  }
  return {};
}

}  // namespace detail

// Writes the nodes of a map whose keys are `keys` (ascending, unique) and
// returns the block to put into the map field: the root and the count.
// `prepare(writer, index)` writes the out-of-line data of value `index` and
// returns what `put(record, at, prepared)` needs to fill its value slot.
template <class Prepare, class Put>
Block write_ordered_map(Writer& writer, std::span<const std::string_view> keys, std::size_t value_width,
                        Prepare&& prepare, Put&& put) {
  if (keys.empty()) return Block{writer.position(), 0};
  return Block{detail::write_node(writer, detail::TextKeys{keys}, 0, keys.size(), value_width, prepare, put),
               keys.size()};
}

// The same for a map with unsigned 64-bit keys.
template <class Prepare, class Put>
Block write_u64_ordered_map(Writer& writer, std::span<const std::uint64_t> keys, std::size_t value_width,
                            Prepare&& prepare, Put&& put) {
  if (keys.empty()) return Block{writer.position(), 0};
  return Block{detail::write_node(writer, detail::U64Keys{keys}, 0, keys.size(), value_width, prepare, put),
               keys.size()};
}

// Calls `visit(key_field, value_position)` for every entry of the validated
// map field at `at`, in ascending order.
template <class Visit>
void for_each_map_entry(ByteSpan bytes, std::uint64_t at, std::size_t value_width, Visit&& visit) {
  if (load_u64(bytes, at + 8) == 0) return;
  const auto root = target_of(bytes, at);
  TAVIK_ASSERT(root.has_value(), "map root offset leaves the archive");
  detail::walk_node(bytes, *root, kTextSize, value_width, visit);
}

// Calls `visit(key, value_position)` for every entry of the validated map
// field with 64-bit keys at `at`, in stored order.
template <class Visit>
void for_each_u64_map_entry(ByteSpan bytes, std::uint64_t at, std::size_t value_width, Visit&& visit) {
  if (load_u64(bytes, at + 8) == 0) return;
  const auto root = target_of(bytes, at);
  TAVIK_ASSERT(root.has_value(), "map root offset leaves the archive");
  auto with_key = [&](std::uint64_t key_at, std::uint64_t value_at) { visit(load_u64(bytes, key_at), value_at); };
  detail::walk_node(bytes, *root, detail::U64Keys::kWidth, value_width, with_key);
}

// Checks the map field at `at`: node types, leaf counts, every node inside the
// buffer and used once, the keys as texts, each value with `value(position,
// limit)`, and that the tree holds as many entries as the field says.
template <class CheckValue>
Check check_ordered_map(Validator& validator, std::uint64_t at, std::size_t value_width, std::uint64_t limit,
                        CheckValue&& value) {
  return detail::check_map<detail::TextKeys>(validator, at, value_width, limit, value);
}

// The same for a map with 64-bit keys, which need no check.
template <class CheckValue>
Check check_u64_ordered_map(Validator& validator, std::uint64_t at, std::size_t value_width, std::uint64_t limit,
                            CheckValue&& value) {
  return detail::check_map<detail::U64Keys>(validator, at, value_width, limit, value);
}

}  // namespace tavik_archive
