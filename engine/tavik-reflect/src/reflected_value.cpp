// A `ReflectedValue` as a reflected object: its kind follows its node.

#include "tavik_reflect/reflect.hpp"

namespace tavik_reflect {

namespace {

using R = Reflection<ReflectedValue>;

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The positional children of a composite node (struct fields, variant payload, tuple and list items).
const std::vector<ReflectedValue>* children(const ReflectedValue& value) {
  // Gives null for scalars and also for maps, whose children are pairs and go through `entry_at`
  // instead.
  return std::visit(
      [](const auto& node) -> const std::vector<ReflectedValue>* {
        using N = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<N, StructValue> || std::is_same_v<N, EnumValue> ||
                      std::is_same_v<N, TupleStructValue> || std::is_same_v<N, TupleValue> ||
                      std::is_same_v<N, ListValue>) {
          return &node.values;
        } else {
          return nullptr;
        }
      },
      value.node());
}

std::vector<ReflectedValue>* children_mut(ReflectedValue& value) {
  // Casting const away is allowed because `value` came in as a non-const reference; this keeps the
  // choice of node types in one place.
  return const_cast<std::vector<ReflectedValue>*>(children(std::as_const(value)));
}

// Dereferences without a test, so callers must have established the map kind first, as `as_map`
// does.
const MapValue& map_of(const ReflectedValue& value) { return *value.get_if<MapValue>(); }

}  // namespace

// The numbers are positions in `ReflectedValue::Node`. `Kind` has another order (Enum is 17 here
// but follows Tuple there), so a cast would not do. A new alternative in `Node` needs a case, or
// it would count as a scalar.
Kind R::kind(const ReflectedValue& value) {
  switch (value.kind_index()) {
    case 16: return Kind::Struct;
    case 17: return Kind::Enum;
    case 18: return Kind::TupleStruct;
    case 19: return Kind::Tuple;
    case 20: return Kind::List;
    case 21: return Kind::Map;
    default: return Kind::Scalar;
  }
}

TypeInfo R::type_info() {
  TypeInfo info;
  // One descriptor serves all values of the type while the kind varies per value, so no structured
  // kind could be stated here.
  info.kind = Kind::Opaque;
  info.type_path = type_path();
  return info;
}

// A source of another kind leaves the target untouched without a report. Otherwise the whole node
// is replaced, not merged: patching `{ a: 1, b: 2 }` with `{ a: 5 }` leaves `{ a: 5 }`.
void R::patch(ReflectedValue& target, ReflectRef source) {
  if (source.kind() != kind(target)) return;
  // A u32 and an f32 both have the kind `Scalar`, so the scalar kinds are compared as well.
  if (kind(target) == Kind::Scalar && source.scalar_kind() != scalar_kind(target)) return;
  target = source.to_value();
}

std::size_t R::field_count(const ReflectedValue& value) {
  const auto* items = children(value);
  return items == nullptr ? 0 : items->size();
}
// Needs a composite node and `i` below `field_count`; neither is tested here.
ReflectRef R::field_at(const ReflectedValue& value, std::size_t i) { return reflect((*children(value))[i]); }
ReflectMut R::field_at_mut(ReflectedValue& value, std::size_t i) { return reflect_mut((*children_mut(value))[i]); }

std::string_view R::name_at(const ReflectedValue& value, std::size_t i) {
  if (const auto* record = value.get_if<StructValue>())
    return i < record->names.size() ? std::string_view(record->names[i]) : std::string_view();
  if (const auto* variant = value.get_if<EnumValue>())
    return i < variant->names.size() ? std::string_view(variant->names[i]) : std::string_view();
  return "";
}

std::string_view R::variant_name(const ReflectedValue& value) { return value.get_if<EnumValue>()->variant; }
VariantKind R::variant_kind(const ReflectedValue& value) { return value.get_if<EnumValue>()->kind; }

std::size_t R::len(const ReflectedValue& value) {
  // Maps come first because `field_count` gives 0 for them.
  if (const auto* map = value.get_if<MapValue>()) return map->entries.size();
  return field_count(value);
}
ReflectRef R::element_at(const ReflectedValue& value, std::size_t i) { return field_at(value, i); }
ReflectMut R::element_at_mut(ReflectedValue& value, std::size_t i) { return field_at_mut(value, i); }

std::pair<ReflectRef, ReflectRef> R::entry_at(const ReflectedValue& value, std::size_t i) {
  const auto& entry = map_of(value).entries[i];
  return {reflect(entry.first), reflect(entry.second)};
}
std::pair<ReflectRef, ReflectMut> R::entry_at_mut(ReflectedValue& value, std::size_t i) {
  auto& entry = value.get_if<MapValue>()->entries[i];
  return {reflect(entry.first), reflect_mut(entry.second)};
}
std::optional<ReflectRef> R::map_get(const ReflectedValue& value, ReflectRef key) {
  const ReflectedValue* found = map_of(value).get(key.to_value());
  if (found == nullptr) return std::nullopt;
  // The reference points into the entry vector, so an insert or removal may invalidate it.
  return reflect(*found);
}
std::optional<ReflectMut> R::map_get_mut(ReflectedValue& value, ReflectRef key) {
  ReflectedValue* found = value.get_if<MapValue>()->get_mut(key.to_value());
  if (found == nullptr) return std::nullopt;
  return reflect_mut(*found);
}
std::optional<ReflectBox> R::map_insert(ReflectedValue& value, ReflectRef key, ReflectRef entry) {
  MapValue& map = *value.get_if<MapValue>();
  ReflectedValue k = key.to_value();
  std::optional<ReflectBox> previous;
  // The old value is boxed before `insert` overwrites it, and `k` is moved only after this lookup.
  if (const ReflectedValue* found = map.get(k)) previous = boxed(*found);
  map.insert(std::move(k), entry.to_value());
  return previous;
}
std::optional<ReflectBox> R::map_remove(ReflectedValue& value, ReflectRef key) {
  MapValue& map = *value.get_if<MapValue>();
  const ReflectedValue k = key.to_value();
  for (auto it = map.entries.begin(); it != map.entries.end(); ++it) {
    // `compare` also finds a NaN key, which `==` would never match. It orders by kind index first,
    // so a u32 7 does not remove a u64 7.
    if (compare(it->first, k) == std::strong_ordering::equal) {
      // The value is moved out before `erase` destroys its entry.
      ReflectBox removed = boxed(std::move(it->second));
      map.entries.erase(it);
      return removed;
    }
  }
  return std::nullopt;
}

// The cast works because `ScalarKind` lists the first 16 alternatives of `Node` in the same order:
// u32 is 3 in both.
ScalarKind R::scalar_kind(const ReflectedValue& value) { return static_cast<ScalarKind>(value.kind_index()); }

const void* R::scalar_data(const ReflectedValue& value) {
  // Gives the address of the held alternative itself, which has exactly the type named by
  // `scalar_kind`; assigning another node type makes the pointer stale.
  return std::visit([](const auto& node) -> const void* { return &node; }, value.node());
}
void* R::scalar_data_mut(ReflectedValue& value) {
  return std::visit([](auto& node) -> void* { return &node; }, value.node());
}

}  // namespace tavik_reflect
