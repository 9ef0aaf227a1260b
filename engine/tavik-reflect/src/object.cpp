/*
 * Turns an untyped object pointer and its ops table into checked, typed access. An `as_` call
 * compares the object's present kind with the wanted one and only then hands out a view; the
 * view's accessors test the index or look up the name before calling the table, whose functions
 * may index directly. Iterators keep a position and ask the table for the size again at each step.
 * References and views point at the object and own nothing, so it must outlive them.
 */
#include "tavik_reflect/object.hpp"

#include "tavik_reflect/reflect.hpp"

#include <fmt/format.h>

namespace tavik_reflect {

// The copy keeps the same ops table, since it has the same type as the source.
ReflectBox ReflectRef::clone() const { return {ops_, ops_->clone(object_)}; }

// The kind is tested first because the table's answer has a meaning only for scalars: a
// `ReflectedValue` holding a record would cast index 16 to `ScalarKind`, which ends at 15.
std::optional<ScalarKind> ReflectRef::scalar_kind() const {
  if (kind() != Kind::Scalar) return std::nullopt;
  return ops_->scalar_kind(object_);
}

// The kind is asked of the object, not of its type, because a `ReflectedValue` changes kind with
// the node it holds. A view taken earlier does not notice such a change.
#define TAVIK_VIEW(Method, View, Kind_, Ref)                     \
  std::optional<View> Ref::Method() const {                      \
    if (ops_->kind(object_) != Kind::Kind_) return std::nullopt; \
    return View(*this);                                          \
  }
// Tuples share the view of tuple structs and arrays that of lists, as their access is alike; the
// kind test still keeps `as_tuple` from accepting a tuple struct.
TAVIK_VIEW(as_struct, StructView, Struct, ReflectRef)
TAVIK_VIEW(as_tuple_struct, TupleStructView, TupleStruct, ReflectRef)
TAVIK_VIEW(as_tuple, TupleStructView, Tuple, ReflectRef)
TAVIK_VIEW(as_enum, EnumView, Enum, ReflectRef)
TAVIK_VIEW(as_list, ListView, List, ReflectRef)
TAVIK_VIEW(as_array, ListView, Array, ReflectRef)
TAVIK_VIEW(as_map, MapView, Map, ReflectRef)
TAVIK_VIEW(as_struct, StructViewMut, Struct, ReflectMut)
TAVIK_VIEW(as_tuple_struct, TupleStructViewMut, TupleStruct, ReflectMut)
TAVIK_VIEW(as_tuple, TupleStructViewMut, Tuple, ReflectMut)
TAVIK_VIEW(as_enum, EnumViewMut, Enum, ReflectMut)
TAVIK_VIEW(as_list, ListViewMut, List, ReflectMut)
TAVIK_VIEW(as_array, ListViewMut, Array, ReflectMut)
TAVIK_VIEW(as_map, MapViewMut, Map, ReflectMut)
#undef TAVIK_VIEW

std::optional<ReflectBox> ReflectBox::into(Kind kind) && {
  // The box is moved out before the kind is tested, so the caller's box is given up on a mismatch
  // too.
  ReflectBox self = std::move(*this);
  if (self.as_ref().kind() != kind) return std::nullopt;
  return self;
}

// ---------------------------------------------------------------- field access

namespace {

// Linear search that returns the first index with this name. Tables of types without field names
// may leave `name_at` null, which counts as not found.
std::optional<std::size_t> index_of_name(const TypeOps* ops, const void* object, std::string_view name) {
  if (ops->name_at == nullptr) return std::nullopt;
  const std::size_t count = ops->field_count(object);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view candidate = ops->name_at(object, i);
    if (candidate.size() == name.size() && candidate == name) return i;
  }
  return std::nullopt;
}

std::vector<FieldMut> all_fields_mut(ReflectMut object, bool named) {
  std::vector<FieldMut> out;
  const std::size_t count = object.ops()->field_count(object.object());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<std::string_view> name;
    // Names are requested only when `named` is set, because `name_at` can be null for positional
    // types.
    if (named) name = object.ops()->name_at(object.object(), i);
    out.push_back(FieldMut{name, object.ops()->field_at_mut(object.object(), i)});
  }
  return out;
}

}  // namespace

std::optional<ReflectRef> StructView::field(std::string_view name) const {
  const auto index = index_of_name(object_.ops(), object_.object(), name);
  if (!index) return std::nullopt;
  // No range test is needed: the index was found by counting up to this object's own
  // `field_count`.
  return object_.ops()->field_at(object_.object(), *index);
}
std::optional<ReflectRef> StructView::field_at(std::size_t index) const {
  // The range test belongs here, since the table function may not have one; `ReflectedValue`
  // indexes its vector directly.
  if (index >= field_count()) return std::nullopt;
  return object_.ops()->field_at(object_.object(), index);
}
std::optional<std::string_view> StructView::name_at(std::size_t index) const {
  if (index >= field_count()) return std::nullopt;
  return object_.ops()->name_at(object_.object(), index);
}
std::optional<ReflectMut> StructViewMut::field(std::string_view name) const {
  const auto index = index_of_name(object_.ops(), object_.object(), name);
  if (!index) return std::nullopt;
  return object_.ops()->field_at_mut(object_.object(), *index);
}
std::optional<ReflectMut> StructViewMut::field_at(std::size_t index) const {
  if (index >= object_.ops()->field_count(object_.object())) return std::nullopt;
  return object_.ops()->field_at_mut(object_.object(), index);
}
std::vector<FieldMut> StructViewMut::fields() const { return all_fields_mut(object_, true); }

std::optional<ReflectRef> TupleStructView::field(std::size_t index) const {
  if (index >= field_count()) return std::nullopt;
  return object_.ops()->field_at(object_.object(), index);
}
std::optional<ReflectMut> TupleStructViewMut::field(std::size_t index) const {
  if (index >= object_.ops()->field_count(object_.object())) return std::nullopt;
  return object_.ops()->field_at_mut(object_.object(), index);
}
std::vector<FieldMut> TupleStructViewMut::fields() const { return all_fields_mut(object_, false); }

std::optional<ReflectRef> EnumView::field(std::string_view name) const {
  // Only struct-like variants can be searched by name. The `field_0` style names that `name_at`
  // makes up for tuple variants are not accepted here.
  if (variant_kind() != VariantKind::Struct) return std::nullopt;
  const auto index = index_of_name(object_.ops(), object_.object(), name);
  if (!index) return std::nullopt;
  return object_.ops()->field_at(object_.object(), *index);
}
std::optional<ReflectRef> EnumView::field_at(std::size_t index) const {
  if (index >= field_count()) return std::nullopt;
  return object_.ops()->field_at(object_.object(), index);
}
std::optional<std::string> EnumView::name_at(std::size_t index) const {
  if (index >= field_count()) return std::nullopt;
  // This name is built on the spot and has no storage in the object, which is why the method
  // returns an owned string, not a view.
  if (variant_kind() == VariantKind::Tuple) return fmt::format("field_{}", index);
  return std::string(object_.ops()->name_at(object_.object(), index));
}
std::optional<ReflectMut> EnumViewMut::field(std::string_view name) const {
  if (as_ref().variant_kind() != VariantKind::Struct) return std::nullopt;
  const auto index = index_of_name(object_.ops(), object_.object(), name);
  if (!index) return std::nullopt;
  return object_.ops()->field_at_mut(object_.object(), *index);
}
std::optional<ReflectMut> EnumViewMut::field_at(std::size_t index) const {
  if (index >= as_ref().field_count()) return std::nullopt;
  return object_.ops()->field_at_mut(object_.object(), index);
}
std::vector<FieldMut> EnumViewMut::fields() const {
  // Fields of tuple variants come back without a name, unlike the made-up ones from
  // `EnumView::name_at`.
  return all_fields_mut(object_, as_ref().variant_kind() == VariantKind::Struct);
}

std::optional<ReflectRef> ListView::get(std::size_t index) const {
  if (index >= len()) return std::nullopt;
  return object_.ops()->element_at(object_.object(), index);
}
std::optional<ReflectMut> ListViewMut::get(std::size_t index) const {
  if (index >= object_.ops()->len(object_.object())) return std::nullopt;
  return object_.ops()->element_at_mut(object_.object(), index);
}

// Keys are handed out read-only and values writable: changing a key in place could break the order
// that a `MapValue` keeps.
std::vector<std::pair<ReflectRef, ReflectMut>> MapViewMut::entries() const {
  std::vector<std::pair<ReflectRef, ReflectMut>> out;
  const std::size_t count = object_.ops()->len(object_.object());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(object_.ops()->entry_at_mut(object_.object(), i));
  return out;
}

// `elements_` chooses between list items, counted by `len`, and fields, counted by `field_count`.
std::size_t FieldIter::total() const {
  return elements_ ? object_.ops()->len(object_.object()) : object_.ops()->field_count(object_.object());
}
std::size_t FieldIter::remaining() const {
  const std::size_t count = total();
  // The comparison avoids an unsigned wrap if the object shrank during iteration: position 3 with
  // 2 items left gives 0.
  return position_ < count ? count - position_ : 0;
}
std::optional<FieldRef> FieldIter::next() {
  if (position_ >= total()) return std::nullopt;
  // The position moves on before the item is read, so `i` keeps the old one. Once the end is
  // reached the position stays put and further calls return nothing.
  const std::size_t i = position_++;
  if (elements_) return FieldRef{std::nullopt, object_.ops()->element_at(object_.object(), i)};
  std::optional<std::string_view> name;
  if (named_) name = object_.ops()->name_at(object_.object(), i);
  return FieldRef{name, object_.ops()->field_at(object_.object(), i)};
}

std::size_t MapIter::remaining() const {
  const std::size_t count = map_.ops()->len(map_.object());
  return position_ < count ? count - position_ : 0;
}
std::optional<std::pair<ReflectRef, ReflectRef>> MapIter::next() {
  if (position_ >= map_.ops()->len(map_.object())) return std::nullopt;
  // The entry at the current position is fetched, then the position advances; the test above keeps
  // the index in range.
  return map_.ops()->entry_at(map_.object(), position_++);
}

}  // namespace tavik_reflect
