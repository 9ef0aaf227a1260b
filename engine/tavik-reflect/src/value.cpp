/*
 * Supplies the lookups, equality and total ordering behind the reflected value tree. A record is
 * two parallel vectors, names and values, searched front to back, while a map is one vector of
 * pairs kept sorted by compare, so MapValue's insert and get rely on that ordering. compare first
 * orders by kind and then visits one node with Compare, which recurses through compare_lists back
 * into compare for nested values. Equality is separate from this ordering and goes member by
 * member.
 */
#include "tavik_reflect/value.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tavik_reflect {

std::string_view scalar_name(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::USize: return "usize";
    case ScalarKind::U8: return "u8";
    case ScalarKind::U16: return "u16";
    case ScalarKind::U32: return "u32";
    case ScalarKind::U64: return "u64";
    case ScalarKind::U128: return "u128";
    case ScalarKind::I8: return "i8";
    case ScalarKind::I16: return "i16";
    case ScalarKind::I32: return "i32";
    case ScalarKind::I64: return "i64";
    case ScalarKind::I128: return "i128";
    case ScalarKind::Bool: return "bool";
    case ScalarKind::Char: return "char";
    case ScalarKind::F32: return "f32";
    case ScalarKind::F64: return "f64";
    case ScalarKind::String: return "std::string";
  }
  return "?";
}

// A known name keeps its position and only gets a new value; a new name goes to the end. Both
// vectors grow together, because get pairs them by index.
void StructValue::set(std::string name, ReflectedValue value) {
  if (ReflectedValue* existing = get_mut(name)) {
    *existing = std::move(value);
    return;
  }
  names.push_back(std::move(name));
  values.push_back(std::move(value));
}

const ReflectedValue* StructValue::get(std::string_view name) const {
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return nullptr;
  const auto index = static_cast<std::size_t>(found - names.begin());
  // A values vector shorter than names yields null here, just as a missing name does.
  return index < values.size() ? &values[index] : nullptr;
}

ReflectedValue* StructValue::get_mut(std::string_view name) {
  return const_cast<ReflectedValue*>(std::as_const(*this).get(name));
}

// Memberwise equality makes field order count: {a, b} and {b, a} with the same values are unequal.
bool StructValue::operator==(const StructValue& other) const = default;
bool EnumValue::operator==(const EnumValue& other) const = default;
bool TupleStructValue::operator==(const TupleStructValue& other) const = default;
bool TupleValue::operator==(const TupleValue& other) const = default;
bool ListValue::operator==(const ListValue& other) const = default;
bool MapValue::operator==(const MapValue& other) const = default;

// lower_bound finds the first entry not less than key, so inserting there keeps the entries sorted
// and unique. A key already present keeps its stored key and takes the new value.
void MapValue::insert(ReflectedValue key, ReflectedValue value) {
  const auto position = std::lower_bound(entries.begin(), entries.end(), key, [](const auto& entry, const auto& k) {
    return compare(entry.first, k) == std::strong_ordering::less;
  });
  if (position != entries.end() && compare(position->first, key) == std::strong_ordering::equal) {
    position->second = std::move(value);
    return;
  }
  entries.insert(position, {std::move(key), std::move(value)});
}

// Finds a key only if kind and content both match: a u32 1 does not find an entry stored under an
// i32 1.
const ReflectedValue* MapValue::get(const ReflectedValue& key) const {
  const auto position = std::lower_bound(entries.begin(), entries.end(), key, [](const auto& entry, const auto& k) {
    return compare(entry.first, k) == std::strong_ordering::less;
  });
  if (position != entries.end() && compare(position->first, key) == std::strong_ordering::equal) {
    return &position->second;
  }
  return nullptr;
}

ReflectedValue* MapValue::get_mut(const ReflectedValue& key) {
  return const_cast<ReflectedValue*>(std::as_const(*this).get(key));
}

// Floats follow their own == here, so NaN differs from itself and 0.0 equals -0.0. compare works
// on the bits instead: identical NaNs are equal and -0.0 sorts below 0.0.
bool ReflectedValue::operator==(const ReflectedValue& other) const { return node_ == other.node_; }

namespace {

// IEEE total order via the sign-magnitude bits turned into two's-complement order.
template <typename Float, typename Bits>
std::strong_ordering total_order(Float a, Float b) {
  auto key = [](Float f) {
    const Bits bits = std::bit_cast<Bits>(f);
    using Signed = std::make_signed_t<Bits>;
    const Signed s = static_cast<Signed>(bits);
    // Among negative floats larger bits mean a smaller number, so all bits but the sign are
    // flipped. As a 32-bit float, -0.0 is 0x80000000 and becomes 0xFFFFFFFF, or -1, just below
    // +0.0 at 0.
    return s < 0 ? static_cast<Signed>(~bits | (Bits{1} << (sizeof(Bits) * 8 - 1))) : s;
  };
  return key(a) <=> key(b);
}

std::strong_ordering compare_lists(const std::vector<ReflectedValue>& a, const std::vector<ReflectedValue>& b) {
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto order = compare(a[i], b[i]); order != 0) return order;
  }
  // After a common prefix the shorter list comes first: [1, 2] < [1, 2, 0], yet [2] > [1, 9].
  return a.size() <=> b.size();
}

std::strong_ordering compare_strings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

struct Compare {
  const ReflectedValue::Node& other;

  template <typename T>
  std::strong_ordering operator()(const T& a) const {
    // std::get throws if the alternatives differ, so compare has to match the kinds before
    // visiting.
    const T& b = std::get<T>(other);
    if constexpr (std::is_same_v<T, float>) {
      return total_order<float, std::uint32_t>(a, b);
    } else if constexpr (std::is_same_v<T, double>) {
      return total_order<double, std::uint64_t>(a, b);
    } else if constexpr (std::is_same_v<T, USize>) {
      return a.value <=> b.value;
    } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, u128> ||
                         std::is_same_v<T, i128>) {
      return a < b ? std::strong_ordering::less : (b < a ? std::strong_ordering::greater : std::strong_ordering::equal);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return a <=> b;
    } else if constexpr (std::is_same_v<T, StructValue>) {
      // Names decide before values, so {a: 9} sorts before {b: 1}.
      if (const auto order = compare_strings(a.names, b.names); order != 0) return order;
      return compare_lists(a.values, b.values);
    } else if constexpr (std::is_same_v<T, EnumValue>) {
      if (const auto order = a.variant <=> b.variant; order != 0) return order;
      if (const auto order = a.kind <=> b.kind; order != 0) return order;
      if (const auto order = compare_strings(a.names, b.names); order != 0) return order;
      return compare_lists(a.values, b.values);
    } else if constexpr (std::is_same_v<T, MapValue>) {
      // Entries are already sorted by key, so the order in which two maps were filled does not
      // affect the result.
      const std::size_t count = std::min(a.entries.size(), b.entries.size());
      for (std::size_t i = 0; i < count; ++i) {
        if (const auto order = compare(a.entries[i].first, b.entries[i].first); order != 0) return order;
        if (const auto order = compare(a.entries[i].second, b.entries[i].second); order != 0) return order;
      }
      return a.entries.size() <=> b.entries.size();
    } else {
      return compare_lists(a.values, b.values);
    }
  }
};

}  // namespace

std::strong_ordering compare(const ReflectedValue& a, const ReflectedValue& b) {
  // Kind outranks magnitude: a u8 of 200 sorts before a u16 of 1.
  if (const auto order = a.kind_index() <=> b.kind_index(); order != 0) return order;
  return std::visit(Compare{b.node()}, a.node());
}

}  // namespace tavik_reflect
