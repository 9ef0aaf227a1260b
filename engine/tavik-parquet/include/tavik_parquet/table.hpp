#pragma once
// In-memory column tables for the Parquet writer and reader: a schema of
// typed fields (nullability, key-value metadata) and one array of values per
// field. Anything that stores measurements as tables builds these; they are
// plain values with no shared state, safe to move between threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik_parquet {

// The column types a table may hold. The order matches `ColumnValues`.
enum class DataType : std::uint8_t {
  kUInt32,
  kUInt64,
  kInt32,
  kInt64,
  kFloat32,
  kFloat64,
  kUtf8,
  // UTF-8 texts stored as unsigned 32-bit keys into a table of distinct texts.
  kDictionaryUtf8,
};

// The name the columnar world prints for a type ("UInt32", "Dictionary(UInt32, Utf8)").
std::string_view to_string(DataType type);

struct KeyValue {
  std::string key;
  std::string value;
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

struct Field {
  std::string name;
  DataType type = DataType::kUInt32;
  bool nullable = false;
  std::vector<KeyValue> metadata;
  friend bool operator==(const Field&, const Field&) = default;
};

struct Schema {
  std::vector<Field> fields;
  std::vector<KeyValue> metadata;
  friend bool operator==(const Schema&, const Schema&) = default;
};

struct DictionaryColumn {
  std::vector<std::uint32_t> keys;
  std::vector<std::string> dictionary;
};

using ColumnValues = std::variant<std::vector<std::uint32_t>, std::vector<std::uint64_t>, std::vector<std::int32_t>,
                                  std::vector<std::int64_t>, std::vector<float>, std::vector<double>,
                                  std::vector<std::string>, DictionaryColumn>;

// One column's values plus a validity bit per row. A null row still has a slot
// in the values (its content is ignored); an empty validity means no nulls.
class ColumnArray {
 public:
  ColumnArray() = default;
  explicit ColumnArray(ColumnValues values, std::vector<bool> validity = {});
  ColumnArray(const ColumnArray&) = default;
  ColumnArray(ColumnArray&&) noexcept = default;
  ColumnArray& operator=(const ColumnArray& other);
  ColumnArray& operator=(ColumnArray&& other) noexcept;
  // The texts of a large text column are freed on the threads of the
  // caller's oneTBB task arena.
  ~ColumnArray();

  // Builds a column from optional values: nothing is a null.
  template <class T>
  static ColumnArray from_optional(const std::vector<std::optional<T>>& values);
  // A dictionary column, with the distinct texts in order of first appearance.
  static ColumnArray dictionary_from(const std::vector<std::optional<std::string>>& values);

  DataType type() const { return static_cast<DataType>(values_.index()); }
  std::size_t size() const;
  std::size_t null_count() const;
  bool is_null(std::size_t row) const { return !validity_.empty() && !validity_[row]; }

  const ColumnValues& values() const { return values_; }
  const std::vector<bool>& validity() const { return validity_; }
  template <class T>
  const std::vector<T>& as() const {
    return std::get<std::vector<T>>(values_);
  }
  // The text of a row of a text or dictionary column; empty for a null row.
  std::string_view text_at(std::size_t row) const;

  // Equal types, lengths and nulls, and equal values in every non-null row;
  // dictionary columns compare by text, not by key.
  friend bool operator==(const ColumnArray& a, const ColumnArray& b);

 private:
  void release_texts() noexcept;

  ColumnValues values_ = std::vector<std::uint32_t>{};
  std::vector<bool> validity_;
};

struct Table {
  Schema schema;
  std::vector<ColumnArray> columns;

  Table() = default;
  Table(const Table&) = default;
  Table(Table&&) noexcept = default;
  Table& operator=(const Table& other);
  Table& operator=(Table&& other) noexcept;
  // The columns of a large table are freed at once, each on a thread of the
  // caller's oneTBB task arena.
  ~Table();

  std::size_t row_count() const { return columns.empty() ? 0 : columns.front().size(); }

 private:
  void release_columns() noexcept;
};

// Why a table is not a well-formed table. `message` is meant for people.
struct TableError {
  std::string message;
};

// A table is well formed when it has one column per field of the field's type,
// all columns have the same length, validity vectors are empty or as long as
// their column, a field that is not nullable holds no null, every non-null
// dictionary key points into its dictionary and every text is valid UTF-8.
std::expected<void, TableError> validate_table(const Table& table);

template <class T>
ColumnArray ColumnArray::from_optional(const std::vector<std::optional<T>>& values) {
  std::vector<T> plain;
  std::vector<bool> validity;
  plain.reserve(values.size());
  validity.reserve(values.size());
  bool any_null = false;
  for (const auto& value : values) {
    plain.push_back(value.value_or(T{}));
    validity.push_back(value.has_value());
    any_null = any_null || !value.has_value();
  }
  if (!any_null) validity.clear();
  return ColumnArray(std::move(plain), std::move(validity));
}

}  // namespace tavik_parquet
