/*
 * Draws a table from a seeded engine, then writer options that fit that table's schema. Each
 * column gets a type, a nullable flag and a null pattern; column() turns the type into a call of
 * fill(), or builds dictionary texts itself, with values from number() or text(). Every draw
 * advances the same engine, so the same seed repeats a run only if the calls come in the same
 * order, and one added draw changes what follows it.
 */
#pragma once
// Random tables for property tests: every column type, nulls, edge values
// (extreme integers, NaN, signed zero, empty and multi-byte texts), and
// random writer options.

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tavik_parquet/table.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet::testing {

class RandomTables {
 public:
  explicit RandomTables(std::uint32_t seed) : rng_(seed) {}

  Table table(std::size_t max_rows) {
    Table table;
    // One row count serves all columns, since the writer refuses columns of unequal length. It can
    // be 0, while there is at least one column.
    const std::size_t rows = pick(0, max_rows);
    const std::size_t columns = pick(1, 6);
    for (std::size_t c = 0; c < columns; ++c) {
      Field field;
      field.name = "c" + std::to_string(c);
      // The cast relies on the types being numbered 0 to 7, one for each case in column().
      field.type = static_cast<DataType>(pick(0, 7));
      field.nullable = chance(0.5);
      if (chance(0.5)) field.metadata.push_back({"unit", "ns"});
      if (chance(0.3)) field.metadata.push_back({"label", "Sämple – \"quoted\""});
      // A field that is not nullable gets mode 0, because the writer refuses nulls there. A
      // nullable one can draw 0 too, so nullable columns without nulls also occur. The field is
      // read here before the next line moves it away.
      table.columns.push_back(column(field.type, rows, field.nullable ? pick(0, 3) : 0));
      table.schema.fields.push_back(std::move(field));
    }
    if (chance(0.3)) table.schema.metadata.push_back({"origin", "random"});
    return table;
  }

  WriteOptions options(const Table& table) {
    WriteOptions options;
    options.compression = static_cast<Compression>(pick(0, 2));
    options.max_rows_per_page = pick(1, 300);
    options.dictionary_limit_bytes = pick(0, 1) == 0 ? 64 : std::size_t{1} << 20;
    for (const auto& field : table.schema.fields) {
      ColumnOptions column;
      const bool integer = field.type <= DataType::kInt64;
      // The comparison relies on the integer types coming first in DataType. The last encoding is
      // drawn for integer columns alone, as delta packing needs them.
      column.encoding = static_cast<Encoding>(pick(0, integer ? 3 : 2));
      if (chance(0.3)) column.compression = static_cast<Compression>(pick(0, 2));
      options.columns[field.name] = column;
    }
    if (chance(0.5)) options.max_rows_per_group = pick(1, 700);
    return options;
  }

 private:
  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(rng_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Runs of repeats, small and extreme values, so every encoding meets both
  // its long runs and its bit-width limits.
  template <class T>
  T number() {
    using Limits = std::numeric_limits<T>;
    switch (pick(0, 5)) {
      // For floating-point types lowest() is the most negative value, where min() would be the
      // smallest positive normal one.
      case 0: return Limits::lowest();
      case 1: return Limits::max();
      case 2: return T{};
      case 3: return static_cast<T>(pick(0, 1000));
      default:
        if constexpr (std::is_floating_point_v<T>) {
          switch (pick(0, 3)) {
            case 0: return std::numeric_limits<T>::quiet_NaN();
            case 1: return -T{0};
            case 2: return std::numeric_limits<T>::infinity();
            default: return std::uniform_real_distribution<T>(-1e6, 1e6)(rng_);
          }
        } else {
          return static_cast<T>(std::uniform_int_distribution<std::uint64_t>()(rng_));
        }
    }
  }

  std::string text() {
    static const std::vector<std::string> samples = {
        "", "a", "Raytracing", "ünïcödé ✓", std::string(300, 'x'), "line\nbreak"};
    return samples[pick(0, samples.size() - 1)] + (chance(0.5) ? std::to_string(pick(0, 20)) : "");
  }

  template <class T, class Make>
  ColumnArray fill(std::size_t rows, std::size_t null_mode, Make make) {
    std::vector<std::optional<T>> values;
    std::optional<T> last;
    for (std::size_t row = 0; row < rows; ++row) {
      // Mode 0 has no nulls, 1 scatters about 30 percent, 2 repeats seven nulls and two values
      // (rows 0 to 6 null, 7 and 8 filled), and 3 is all null.
      const bool null = null_mode == 3 || (null_mode == 1 && chance(0.3)) || (null_mode == 2 && row % 9 < 7);
      if (null) {
        values.emplace_back();
      } else if (last && chance(0.6)) {
        values.push_back(last);
      } else {
        last = make();
        values.push_back(last);
      }
    }
    return ColumnArray::from_optional(values);
  }

  ColumnArray column(DataType type, std::size_t rows, std::size_t null_mode) {
    switch (type) {
      case DataType::kUInt32: return fill<std::uint32_t>(rows, null_mode, [&] { return number<std::uint32_t>(); });
      case DataType::kUInt64: return fill<std::uint64_t>(rows, null_mode, [&] { return number<std::uint64_t>(); });
      case DataType::kInt32: return fill<std::int32_t>(rows, null_mode, [&] { return number<std::int32_t>(); });
      case DataType::kInt64: return fill<std::int64_t>(rows, null_mode, [&] { return number<std::int64_t>(); });
      case DataType::kFloat32: return fill<float>(rows, null_mode, [&] { return number<float>(); });
      case DataType::kFloat64: return fill<double>(rows, null_mode, [&] { return number<double>(); });
      case DataType::kUtf8: return fill<std::string>(rows, null_mode, [&] { return text(); });
      case DataType::kDictionaryUtf8: {
        std::vector<std::optional<std::string>> values;
        for (std::size_t row = 0; row < rows; ++row) {
          // Modes 1 and 2 are alike here. Repeats come from text() itself, which can return just
          // 132 different texts: six samples, each bare or with one of 21 numbers.
          const bool null = null_mode == 3 || (null_mode != 0 && chance(0.3));
          values.push_back(null ? std::nullopt : std::optional(text()));
        }
        return ColumnArray::dictionary_from(values);
      }
    }
    return {};
  }

  std::mt19937 rng_;
};

}  // namespace tavik_parquet::testing
