#pragma once
// The columns of a recorded run that its scores are computed from, in memory.
// The data kit fills one `RunData` from its tables (at the end of a run, or
// from a reopened archive) and hands it to `compute_scores`. Each column is
// either its values or the error the data kit's typed look-up gave; the
// computation reports such an error only when a score that applies to the
// run needs the column, so a filler may look every column up unconditionally.
// Plain values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orsane_datakit_scores {

// Why a column could not be had: the data kit's look-up error, carried over.
struct RunDataError {
  enum class Kind : std::uint8_t {
    MissingTable,   // `table`
    MissingColumn,  // `table`, `column`
    ColumnType,     // `table`, `column`, `expected` array type, `actual` type
  };
  Kind kind = Kind::MissingTable;
  std::string table;
  std::string column;
  std::string expected;  // "a dictionary of strings" for a scope-name column of non-text values
  std::string actual;

  friend bool operator==(const RunDataError&, const RunDataError&) = default;
};

template <class T>
using Fetched = std::expected<T, RunDataError>;

// One value per row; nothing where the row is null.
template <class T>
using NullableColumn = std::vector<std::optional<T>>;

// A dictionary-encoded text column: each row is an index into `dictionary`.
// Invariant (checked by the data kit's decoder): every index is below
// `dictionary.size()`.
struct ScopeNameColumn {
  std::vector<std::optional<std::string>> dictionary;  // the distinct names
  NullableColumn<std::uint32_t> indices;               // one per row
};

// The "metrics" table's columns; all of the same row count.
struct MetricsColumns {
  Fetched<std::vector<std::uint64_t>> sample_time_ns;
  Fetched<NullableColumn<double>> gpu_energy_j;   // running counter, joules
  Fetched<NullableColumn<double>> board_power_w;  // watts
  Fetched<NullableColumn<double>> gpu_power_w;    // watts
};

struct RunData {
  Fetched<std::uint64_t> frame_count;  // rows of "frames"
  // "gpu_scopes": same row count in both columns.
  Fetched<ScopeNameColumn> gpu_scope_names;                 // "name"
  Fetched<NullableColumn<std::uint64_t>> gpu_scope_len_ns;  // "len_ns"
  Fetched<NullableColumn<std::uint64_t>> cpu_scope_len_ns;  // "cpu_scopes"."len_ns"
  Fetched<NullableColumn<float>> flip;                      // "frames"."flip"
  Fetched<NullableColumn<float>> ssim;                      // "frames"."ssim"
  std::optional<MetricsColumns> metrics;                    // nothing: the kit has no "metrics" table
};

}  // namespace orsane_datakit_scores
