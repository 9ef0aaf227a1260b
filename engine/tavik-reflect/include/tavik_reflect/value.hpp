#pragma once
// `ReflectedValue`: the neutral value tree of the reflection facility. Every
// reflected type converts to one (to-value) and, strictly, back from one
// (from-value); world assets store component values as encoded trees. A value
// is plain data that owns its children; it is itself a reflected object whose
// kind follows the node it holds (a record value is of the struct kind, a list
// value of the list kind, a 32-bit float of the f32 scalar kind).
//
// Thread safety: none of its own; a value is owned by one holder at a time.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavik_reflect {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// The scalar types of the facility. The order is that of the value encoding's
// kind indices (0 to 15); `USize` exists only in values (typed code uses u64).
enum class ScalarKind : std::uint8_t {
  USize,
  U8,
  U16,
  U32,
  U64,
  U128,
  I8,
  I16,
  I32,
  I64,
  I128,
  Bool,
  Char,
  F32,
  F64,
  String,
};
std::string_view scalar_name(ScalarKind kind);

// A machine-word unsigned integer as stored in values; a distinct kind from u64.
struct USize {
  std::uint64_t value = 0;
  bool operator==(const USize&) const = default;
};

// Maps a C++ scalar type to its kind; defined for exactly the scalar types.
template <typename T>
struct ScalarKindOf;
#define TAVIK_REFLECT_SCALAR_KIND(Type, Kind)             \
  template <>                                             \
  struct ScalarKindOf<Type> {                             \
    static constexpr ScalarKind value = ScalarKind::Kind; \
  };
TAVIK_REFLECT_SCALAR_KIND(USize, USize)
TAVIK_REFLECT_SCALAR_KIND(std::uint8_t, U8)
TAVIK_REFLECT_SCALAR_KIND(std::uint16_t, U16)
TAVIK_REFLECT_SCALAR_KIND(std::uint32_t, U32)
TAVIK_REFLECT_SCALAR_KIND(std::uint64_t, U64)
TAVIK_REFLECT_SCALAR_KIND(u128, U128)
TAVIK_REFLECT_SCALAR_KIND(std::int8_t, I8)
TAVIK_REFLECT_SCALAR_KIND(std::int16_t, I16)
TAVIK_REFLECT_SCALAR_KIND(std::int32_t, I32)
TAVIK_REFLECT_SCALAR_KIND(std::int64_t, I64)
TAVIK_REFLECT_SCALAR_KIND(i128, I128)
TAVIK_REFLECT_SCALAR_KIND(bool, Bool)
TAVIK_REFLECT_SCALAR_KIND(char32_t, Char)
TAVIK_REFLECT_SCALAR_KIND(float, F32)
TAVIK_REFLECT_SCALAR_KIND(double, F64)
TAVIK_REFLECT_SCALAR_KIND(std::string, String)
#undef TAVIK_REFLECT_SCALAR_KIND

template <typename T>
concept Scalar = requires { ScalarKindOf<T>::value; };

enum class VariantKind : std::uint8_t { Struct, Tuple, Unit };

class ReflectedValue;

// Record value: field names in field order, one value per name.
struct StructValue {
  std::vector<std::string> names;
  std::vector<ReflectedValue> values;

  // Appends the field, or replaces the value of an existing field of that name in place.
  void set(std::string name, ReflectedValue value);
  const ReflectedValue* get(std::string_view name) const;
  ReflectedValue* get_mut(std::string_view name);
  bool operator==(const StructValue&) const;
};

// Enumeration value: the variant's name and kind and its payload (names only for struct-like variants).
struct EnumValue {
  std::string variant;
  VariantKind kind = VariantKind::Unit;
  std::vector<std::string> names;
  std::vector<ReflectedValue> values;
  bool operator==(const EnumValue&) const;
};

struct TupleStructValue {
  std::vector<ReflectedValue> values;
  bool operator==(const TupleStructValue&) const;
};
struct TupleValue {
  std::vector<ReflectedValue> values;
  bool operator==(const TupleValue&) const;
};
struct ListValue {
  std::vector<ReflectedValue> values;
  bool operator==(const ListValue&) const;
};
// Ordered by key (the total order of `compare`), one entry per key.
struct MapValue {
  std::vector<std::pair<ReflectedValue, ReflectedValue>> entries;

  // Inserts or replaces, keeping the key order.
  void insert(ReflectedValue key, ReflectedValue value);
  const ReflectedValue* get(const ReflectedValue& key) const;
  ReflectedValue* get_mut(const ReflectedValue& key);
  bool operator==(const MapValue&) const;
};

class ReflectedValue {
 public:
  // Alternatives in the order of the value encoding's kind indices (0 to 21).
  using Node = std::variant<USize, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, u128, std::int8_t,
                            std::int16_t, std::int32_t, std::int64_t, i128, bool, char32_t, float, double, std::string,
                            StructValue, EnumValue, TupleStructValue, TupleValue, ListValue, MapValue>;

  // An empty list until assigned.
  ReflectedValue() : node_(ListValue{}) {}
  template <typename T>
    requires std::is_constructible_v<Node, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ReflectedValue>) &&
             (!std::is_same_v<std::remove_cvref_t<T>, const char*>)
  ReflectedValue(T&& node) : node_(std::forward<T>(node)) {}  // implicit by design
  ReflectedValue(const char* text) : node_(std::string(text)) {}

  const Node& node() const { return node_; }
  Node& node() { return node_; }

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&node_);
  }

  // The encoding's kind index of the node (0 to 21).
  std::uint32_t kind_index() const { return static_cast<std::uint32_t>(node_.index()); }

  // Structural equality; floats compare by value (NaN is unequal to itself).
  bool operator==(const ReflectedValue& other) const;

 private:
  Node node_;
};

// A total order over values (kind index first, floats by their bits' total
// order), used to keep map values sorted.
std::strong_ordering compare(const ReflectedValue& a, const ReflectedValue& b);

}  // namespace tavik_reflect
