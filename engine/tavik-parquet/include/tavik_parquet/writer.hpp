#pragma once
// Writes a `Table` as one Parquet file in memory: row groups of a stated
// number of rows, data pages of version 1, per-column encoding and compression, column statistics,
// and the table's Arrow schema (dictionary types and field metadata) in the
// footer under "ARROW:schema". Pure function of its inputs; thread safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavik_parquet/table.hpp"

namespace tavik_parquet {

enum class Compression : std::uint8_t { kUncompressed, kLz4Raw, kZstd };

enum class Encoding : std::uint8_t {
  // Dictionary encoding, falling back to plain for a column whose dictionary
  // would exceed `WriteOptions::dictionary_limit_bytes`.
  kDefault,
  kPlain,
  kDictionary,
  // Integer columns only.
  kDeltaBinaryPacked,
};

// The largest files the writer makes, which are also the reader's default
// bounds, so every file written here reads back while a small hostile file
// cannot make the reader allocate much more than a real one would. A run of
// a few minutes records well under a million rows per table.
inline constexpr std::uint64_t kMaxTableRows = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxPageRows = std::uint64_t{1} << 17;
inline constexpr std::uint64_t kMaxPageBytes = std::uint64_t{1} << 28;

struct ColumnOptions {
  Encoding encoding = Encoding::kDefault;
  std::optional<Compression> compression;  // the file's codec when unset
};

struct WriteOptions {
  Compression compression = Compression::kLz4Raw;
  int zstd_level = 3;
  // The encoding of integer columns that `columns` does not name.
  Encoding integer_encoding = Encoding::kDefault;
  // Options by field name; a name that is not a field of the table is an error.
  std::map<std::string, ColumnOptions, std::less<>> columns;
  // At least 1. Readers split a table at row groups, DuckDB's threads and
  // ours alike; DuckDB's own default size serves both.
  std::size_t max_rows_per_group = 122'880;
  // 1 to `kMaxPageRows`; a page never spans two row groups.
  std::size_t max_rows_per_page = 20'000;
  std::size_t dictionary_limit_bytes = 1 << 20;
  // Added to the footer after "ARROW:schema".
  std::vector<KeyValue> key_value_metadata;
  std::string created_by = "tavik-parquet";
};

struct WriteError {
  std::string message;
};

// A table of more than `kMaxTableRows` rows or a page of more than
// `kMaxPageBytes` bytes is an error.
std::expected<std::vector<std::uint8_t>, WriteError> write_table(const Table& table, const WriteOptions& options = {});

}  // namespace tavik_parquet
