#pragma once
// Type-erased reflected objects: a shared reference (`ReflectRef`), a mutable
// reference (`ReflectMut`) and an owned box (`ReflectBox`) pair an object's
// address with its type's operation table (`TypeOps`). Through them code that
// does not know a type can read its kind and schema, walk its fields, elements
// and entries, patch it, clone it, print it and turn it into a `ReflectedValue`.
// References borrow: they live no longer than the object. Nothing here fails
// loudly: a missing field, an index past the end or a view of another kind is
// answered with none. Thread safety: as the objects referred to.

#include "tavik_reflect/type_info.hpp"
#include "tavik_reflect/value.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik_reflect {

class ReflectRef;
class ReflectMut;
class ReflectBox;

// One table per reflected type. Entries a kind does not use are null.
struct TypeOps {
  TypeId (*type_id)() = nullptr;
  const std::string& (*type_path)() = nullptr;
  const TypeInfo& (*type_info)() = nullptr;
  Kind (*kind)(const void*) = nullptr;
  void (*destroy)(void*) = nullptr;
  void* (*clone)(const void*) = nullptr;
  ReflectedValue (*to_value)(const void*) = nullptr;
  void (*patch)(void*, ReflectRef) = nullptr;
  // Heap-allocates the conversion of a reflected object into this type, or answers null.
  void* (*from_reflect)(ReflectRef) = nullptr;
  // Debug text of opaque objects; every other kind prints through its views.
  void (*debug_opaque)(const void*, std::string&) = nullptr;

  // Struct, tuple struct, tuple, and the current variant of an enum.
  std::size_t (*field_count)(const void*) = nullptr;
  ReflectRef (*field_at)(const void*, std::size_t) = nullptr;  // index below field_count
  ReflectMut (*field_at_mut)(void*, std::size_t) = nullptr;
  std::string_view (*name_at)(const void*, std::size_t) = nullptr;  // struct fields, struct-like variants

  // Enum.
  std::string_view (*variant_name)(const void*) = nullptr;
  VariantKind (*variant_kind)(const void*) = nullptr;
  std::size_t (*variant_count)(const void*) = nullptr;

  // List, array (elements) and map (entries, in the map's own iteration order).
  std::size_t (*len)(const void*) = nullptr;
  ReflectRef (*element_at)(const void*, std::size_t) = nullptr;  // index below len
  ReflectMut (*element_at_mut)(void*, std::size_t) = nullptr;
  std::pair<ReflectRef, ReflectRef> (*entry_at)(const void*, std::size_t) = nullptr;
  std::pair<ReflectRef, ReflectMut> (*entry_at_mut)(void*, std::size_t) = nullptr;
  std::optional<ReflectRef> (*map_get)(const void*, ReflectRef key) = nullptr;
  std::optional<ReflectMut> (*map_get_mut)(void*, ReflectRef key) = nullptr;
  std::optional<ReflectBox> (*map_insert)(void*, ReflectRef key, ReflectRef value) = nullptr;
  std::optional<ReflectBox> (*map_remove)(void*, ReflectRef key) = nullptr;

  // Scalar: its kind and the address of the C++ value of that kind.
  ScalarKind (*scalar_kind)(const void*) = nullptr;
  const void* (*scalar_data)(const void*) = nullptr;
  void* (*scalar_data_mut)(void*) = nullptr;
};

class StructView;
class StructViewMut;
class TupleStructView;
class TupleStructViewMut;
class EnumView;
class EnumViewMut;
class ListView;
class ListViewMut;
class MapView;
class MapViewMut;

class ReflectRef {
 public:
  ReflectRef(const TypeOps* ops, const void* object) : ops_(ops), object_(object) {}

  TypeId type_id() const { return ops_->type_id(); }
  const std::string& type_path() const { return ops_->type_path(); }
  const TypeInfo& type_info() const { return ops_->type_info(); }
  Kind kind() const { return ops_->kind(object_); }

  ReflectedValue to_value() const { return ops_->to_value(object_); }
  ReflectBox clone() const;
  // Structured debug text, one line; with `alternate` the multi-line pretty form.
  std::string debug_text(bool alternate = false) const;

  // The object itself when it is a T (the any-view's down-cast).
  template <typename T>
  const T* downcast() const;

  std::optional<ScalarKind> scalar_kind() const;
  // The scalar when the object is exactly a scalar of C++ type S (typed, or a value node of that kind).
  template <Scalar S>
  const S* scalar() const;

  std::optional<StructView> as_struct() const;
  std::optional<TupleStructView> as_tuple_struct() const;
  std::optional<TupleStructView> as_tuple() const;
  std::optional<EnumView> as_enum() const;
  std::optional<ListView> as_list() const;
  std::optional<ListView> as_array() const;
  std::optional<MapView> as_map() const;

  const TypeOps* ops() const { return ops_; }
  const void* object() const { return object_; }

 private:
  const TypeOps* ops_;
  const void* object_;
};

class ReflectMut {
 public:
  ReflectMut(const TypeOps* ops, void* object) : ops_(ops), object_(object) {}

  ReflectRef as_ref() const { return {ops_, object_}; }
  operator ReflectRef() const { return as_ref(); }  // implicit: a mutable reference is also a shared one

  // Changes what fits of `source` into this object; never fails, never reports.
  void patch(ReflectRef source) const { ops_->patch(object_, source); }

  template <typename T>
  T* downcast() const;
  template <Scalar S>
  S* scalar() const;

  std::optional<StructViewMut> as_struct() const;
  std::optional<TupleStructViewMut> as_tuple_struct() const;
  std::optional<TupleStructViewMut> as_tuple() const;
  std::optional<EnumViewMut> as_enum() const;
  std::optional<ListViewMut> as_list() const;
  std::optional<ListViewMut> as_array() const;
  std::optional<MapViewMut> as_map() const;

  const TypeOps* ops() const { return ops_; }
  void* object() const { return object_; }

 private:
  const TypeOps* ops_;
  void* object_;
};

// An owned reflected object of any type.
class ReflectBox {
 public:
  ReflectBox(const TypeOps* ops, void* object) : ops_(ops), object_(object) {}
  ReflectBox(ReflectBox&& other) noexcept : ops_(other.ops_), object_(std::exchange(other.object_, nullptr)) {}
  ReflectBox& operator=(ReflectBox&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = other.ops_;
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ReflectBox(const ReflectBox&) = delete;
  ReflectBox& operator=(const ReflectBox&) = delete;
  ~ReflectBox() { reset(); }

  ReflectRef as_ref() const { return {ops_, object_}; }
  ReflectMut as_mut() { return {ops_, object_}; }

  // Consumes the box: the object under the view of `kind`, or none (the object is then destroyed).
  std::optional<ReflectBox> into(Kind kind) &&;
  // Consumes the box: its object moved out when it is a T.
  template <typename T>
  std::optional<T> take() &&;

 private:
  void reset() {
    if (object_ != nullptr) ops_->destroy(std::exchange(object_, nullptr));
  }
  const TypeOps* ops_;
  void* object_;
};

// One (name, field) pair of a fields walk; tuple fields have no name.
struct FieldRef {
  std::optional<std::string_view> name;
  ReflectRef value;
};
struct FieldMut {
  std::optional<std::string_view> name;
  ReflectMut value;
};

// The small iterator of fields or elements: the object, its view and a position.
class FieldIter {
 public:
  FieldIter(ReflectRef object, bool named, bool elements) : object_(object), named_(named), elements_(elements) {}
  std::optional<FieldRef> next();
  // Exact: lower and upper bound are equal.
  std::size_t remaining() const;
  void advance_by(std::size_t n) { position_ += n; }
  std::optional<FieldRef> nth(std::size_t n) {
    advance_by(n);
    return next();
  }

 private:
  std::size_t total() const;
  ReflectRef object_;
  bool named_;
  bool elements_;
  std::size_t position_ = 0;
};

class StructView {
 public:
  explicit StructView(ReflectRef object) : object_(object) {}
  // Exact, case-sensitive name match; none for any other text.
  std::optional<ReflectRef> field(std::string_view name) const;
  std::optional<ReflectRef> field_at(std::size_t index) const;
  std::optional<std::string_view> name_at(std::size_t index) const;
  std::size_t field_count() const { return object_.ops()->field_count(object_.object()); }
  FieldIter fields() const { return {object_, true, false}; }
  ReflectRef object() const { return object_; }

 private:
  ReflectRef object_;
};

class StructViewMut {
 public:
  explicit StructViewMut(ReflectMut object) : object_(object) {}
  StructView as_ref() const { return StructView(object_.as_ref()); }
  std::optional<ReflectMut> field(std::string_view name) const;
  std::optional<ReflectMut> field_at(std::size_t index) const;
  std::vector<FieldMut> fields() const;

 private:
  ReflectMut object_;
};

// Positional fields: tuple structs and tuples.
class TupleStructView {
 public:
  explicit TupleStructView(ReflectRef object) : object_(object) {}
  std::optional<ReflectRef> field(std::size_t index) const;
  std::size_t field_count() const { return object_.ops()->field_count(object_.object()); }
  FieldIter fields() const { return {object_, false, false}; }

 private:
  ReflectRef object_;
};

class TupleStructViewMut {
 public:
  explicit TupleStructViewMut(ReflectMut object) : object_(object) {}
  TupleStructView as_ref() const { return TupleStructView(object_.as_ref()); }
  std::optional<ReflectMut> field(std::size_t index) const;
  std::vector<FieldMut> fields() const;

 private:
  ReflectMut object_;
};

// The current variant of an enumeration and its payload.
class EnumView {
 public:
  explicit EnumView(ReflectRef object) : object_(object) {}
  std::string_view variant_name() const { return object_.ops()->variant_name(object_.object()); }
  VariantKind variant_kind() const { return object_.ops()->variant_kind(object_.object()); }
  std::size_t variant_count() const { return object_.ops()->variant_count(object_.object()); }
  // Named fields of struct-like variants only.
  std::optional<ReflectRef> field(std::string_view name) const;
  std::optional<ReflectRef> field_at(std::size_t index) const;
  // The field's name, "field_0" style for tuple-like variants; none past the end.
  std::optional<std::string> name_at(std::size_t index) const;
  std::size_t field_count() const { return object_.ops()->field_count(object_.object()); }
  FieldIter fields() const { return {object_, variant_kind() == VariantKind::Struct, false}; }

 private:
  ReflectRef object_;
};

class EnumViewMut {
 public:
  explicit EnumViewMut(ReflectMut object) : object_(object) {}
  EnumView as_ref() const { return EnumView(object_.as_ref()); }
  std::optional<ReflectMut> field(std::string_view name) const;
  std::optional<ReflectMut> field_at(std::size_t index) const;
  std::vector<FieldMut> fields() const;

 private:
  ReflectMut object_;
};

// Lists and fixed arrays: elements by position.
class ListView {
 public:
  explicit ListView(ReflectRef object) : object_(object) {}
  std::size_t len() const { return object_.ops()->len(object_.object()); }
  bool is_empty() const { return len() == 0; }
  std::optional<ReflectRef> get(std::size_t index) const;
  FieldIter iter() const { return {object_, false, true}; }

 private:
  ReflectRef object_;
};

class ListViewMut {
 public:
  explicit ListViewMut(ReflectMut object) : object_(object) {}
  ListView as_ref() const { return ListView(object_.as_ref()); }
  std::optional<ReflectMut> get(std::size_t index) const;

 private:
  ReflectMut object_;
};

// The entry walk of a map, in the map's own order.
class MapIter {
 public:
  explicit MapIter(ReflectRef map) : map_(map) {}
  std::optional<std::pair<ReflectRef, ReflectRef>> next();
  std::size_t remaining() const;
  void advance_by(std::size_t n) { position_ += n; }
  std::optional<std::pair<ReflectRef, ReflectRef>> nth(std::size_t n) {
    advance_by(n);
    return next();
  }

 private:
  ReflectRef map_;
  std::size_t position_ = 0;
};

class MapView {
 public:
  explicit MapView(ReflectRef object) : object_(object) {}
  std::optional<ReflectRef> get(ReflectRef key) const { return object_.ops()->map_get(object_.object(), key); }
  std::size_t len() const { return object_.ops()->len(object_.object()); }
  bool is_empty() const { return len() == 0; }
  MapIter iter() const { return MapIter(object_); }

 private:
  ReflectRef object_;
};

class MapViewMut {
 public:
  explicit MapViewMut(ReflectMut object) : object_(object) {}
  MapView as_ref() const { return MapView(object_.as_ref()); }
  std::optional<ReflectMut> get(ReflectRef key) const { return object_.ops()->map_get_mut(object_.object(), key); }
  // Converts key and value into the map's types; answers the displaced value, or none
  // (also when a conversion fails, in which case nothing changes).
  std::optional<ReflectBox> insert(ReflectRef key, ReflectRef value) const {
    return object_.ops()->map_insert(object_.object(), key, value);
  }
  std::optional<ReflectBox> remove(ReflectRef key) const { return object_.ops()->map_remove(object_.object(), key); }
  std::vector<std::pair<ReflectRef, ReflectMut>> entries() const;

 private:
  ReflectMut object_;
};

// ---- inline definitions that need the complete types ----

template <typename T>
const T* ReflectRef::downcast() const {
  return type_id() == TypeId::of<T>() ? static_cast<const T*>(object_) : nullptr;
}
template <typename T>
T* ReflectMut::downcast() const {
  return ops_->type_id() == TypeId::of<T>() ? static_cast<T*>(object_) : nullptr;
}
template <Scalar S>
const S* ReflectRef::scalar() const {
  const auto kind = scalar_kind();
  if (!kind || *kind != ScalarKindOf<S>::value) return nullptr;
  return static_cast<const S*>(ops_->scalar_data(object_));
}
template <Scalar S>
S* ReflectMut::scalar() const {
  const auto kind = as_ref().scalar_kind();
  if (!kind || *kind != ScalarKindOf<S>::value) return nullptr;
  return static_cast<S*>(ops_->scalar_data_mut(object_));
}
template <typename T>
std::optional<T> ReflectBox::take() && {
  ReflectBox self = std::move(*this);
  T* typed = self.as_mut().downcast<T>();
  if (typed == nullptr) return std::nullopt;
  return std::optional<T>(std::move(*typed));
}

}  // namespace tavik_reflect
