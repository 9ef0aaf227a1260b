#pragma once
// Type descriptors: the schema of a reflected type (its kind, type path, doc
// lines, fields, variants, element and key types). Descriptors are built once
// per type on first request and kept for the rest of the process in one cache
// under a reader-writer lock; they are immutable and may be read from any
// thread. Nested types are referred to through getters, so building a
// descriptor never builds another under the cache's lock.

#include "tavik_reflect/value.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_reflect {

// How an object presents itself. `Opaque` objects have none of the structured or scalar views.
enum class Kind : std::uint8_t { Struct, TupleStruct, Tuple, Enum, List, Array, Map, Scalar, Opaque };
std::string_view kind_name(Kind kind);

// A process-unique identity of a type: the address of a per-type object.
class TypeId {
 public:
  template <typename T>
  static TypeId of() {
    static const char tag = 0;
    return TypeId(&tag);
  }
  bool operator==(const TypeId&) const = default;
  auto operator<=>(const TypeId&) const = default;
  std::size_t hash() const { return std::hash<const void*>{}(tag_); }

 private:
  explicit TypeId(const void* tag) : tag_(tag) {}
  const void* tag_;
};

struct TypeInfo;
using TypeInfoGetter = const TypeInfo& (*)();

struct FieldInfo {
  std::string name;  // empty for tuple-struct fields
  TypeInfoGetter type;
  std::string doc;
  std::map<std::string, std::string> metadata;
};

struct VariantInfo {
  std::string name;
  VariantKind kind = VariantKind::Unit;
  std::string doc;
  std::vector<FieldInfo> fields;
};

struct TypeInfo {
  Kind kind = Kind::Opaque;
  std::string type_path;
  std::string doc;
  std::map<std::string, std::string> metadata;
  std::vector<FieldInfo> fields;      // Struct, TupleStruct, Tuple
  std::vector<VariantInfo> variants;  // Enum
  TypeInfoGetter element = nullptr;   // List, Array; the value type of a Map
  TypeInfoGetter key = nullptr;       // Map
  std::size_t length = 0;             // Array
  std::optional<ScalarKind> scalar;   // Scalar

  const FieldInfo* field(std::string_view name) const;
  const VariantInfo* variant(std::string_view name) const;
};

// The cached descriptor of `id`, built by `build` on the first request.
const TypeInfo& cached_type_info(TypeId id, TypeInfo (*build)());

}  // namespace tavik_reflect

template <>
struct std::hash<tavik_reflect::TypeId> {
  std::size_t operator()(const tavik_reflect::TypeId& id) const noexcept { return id.hash(); }
};
