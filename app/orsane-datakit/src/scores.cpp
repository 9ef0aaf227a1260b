/*
 * Reads the columns that scoring needs, from a kit in memory or from an opened archive, and passes
 * them to compute_scores. Two small source types offer the same look-ups, so the template fill()
 * serves both. A missing or wrongly typed column does not stop the reading: its error is stored in
 * the field of RunData in place of the values. A column that fails to decode does stop it, through
 * the source's decode_error. Errors are translated on the way in and again on the way out.
 */
#include "orsane_datakit/scores.hpp"

#include <optional>
#include <utility>

#include <tavik_foundation/panic.hpp>

namespace orsane_datakit {

namespace {

using orsane_datakit_scores::Fetched;
using orsane_datakit_scores::NullableColumn;
using orsane_datakit_scores::RunData;
using orsane_datakit_scores::RunDataError;
using orsane_datakit_scores::ScopeNameColumn;

// Fills only the fields that belong to the kind; the others stay as constructed.
RunDataError to_run_data_error(const DatakitError& error) {
  RunDataError out;
  switch (error.kind) {
    case DatakitError::Kind::MissingTable:
      out.kind = RunDataError::Kind::MissingTable;
      out.table = error.name;
      break;
    case DatakitError::Kind::MissingColumn:
      out.kind = RunDataError::Kind::MissingColumn;
      out.table = error.table;
      out.column = error.column;
      break;
    default:
      out.kind = RunDataError::Kind::ColumnType;
      out.table = error.table;
      out.column = error.column;
      out.expected = error.expected;
      out.actual = error.actual;
      break;
  }
  return out;
}

// The kit's column as held, or the archive's decoded column, behind one face.
struct KitSource {
  // A reference, so the source must not outlive the kit; run_data_from uses it only as a temporary
  // for one fill() call.
  const Datakit& kit;
  // Mutable because typed() receives the source as const and still has to leave a decode error
  // behind. It is present here so that the same templates accept both sources.
  mutable std::optional<DatakitError> decode_error;
  bool has_table(std::string_view table) const { return kit.has_table(table); }
  std::expected<std::size_t, DatakitError> row_count(std::string_view table) const { return kit.row_count(table); }
  std::expected<ColumnArray, DatakitError> column(std::string_view table, std::string_view column) const {
    auto found = kit.column(table, column);
    if (!found) return std::unexpected(found.error());
    // Returns a copy of the column the kit holds, to match the archive source, which returns by
    // value.
    return **found;
  }
};

// Here reading a column can fail with a decode error. decode_error then carries it past the
// per-column results up to fill().
struct ArchiveSource {
  const DatakitArchive& archive;
  mutable std::optional<DatakitError> decode_error;
  bool has_table(std::string_view table) const { return archive.has_table(table); }
  std::expected<std::size_t, DatakitError> row_count(std::string_view table) const { return archive.row_count(table); }
  std::expected<ColumnArray, DatakitError> column(std::string_view table, std::string_view column) const {
    return archive.read_column(table, column);
  }
};

// The one way the fetch functions get at a column. Its type check is what allows them to call
// as<T>() or std::get afterwards without checking again.
template <class Source>
std::expected<ColumnArray, RunDataError> typed(const Source& source, std::string_view table, std::string_view column,
                                               DataType type) {
  auto values = source.column(table, column);
  if (!values) {
    // A column that cannot be decoded is no look-up failure: it fails the
    // whole reading (see `fill`), here it only needs some placeholder.
    if (values.error().kind == DatakitError::Kind::DecodeTable && !source.decode_error) {
      // Only the first decode error is kept; later ones don't overwrite it.
      source.decode_error = values.error();
    }
    return std::unexpected(to_run_data_error(values.error()));
  }
  // A flip column held as UInt32, for example, gives a ColumnType error with Float32 as expected
  // and UInt32 as actual.
  if (values->type() != type) {
    return std::unexpected(to_run_data_error(DatakitError::column_type(table, column, tavik_parquet::to_string(type),
                                                                       tavik_parquet::to_string(values->type()))));
  }
  return std::move(*values);
}

template <class T>
NullableColumn<T> nullable(const ColumnArray& array) {
  const auto& values = array.as<T>();
  NullableColumn<T> out;
  out.reserve(values.size());
  for (std::size_t row = 0; row < values.size(); ++row) {
    // The slot of a null row is only filler, so null is tested before the value is used. Values
    // 1.5 and 2.5 followed by a null row become 1.5, 2.5 and nullopt.
    out.push_back(array.is_null(row) ? std::nullopt : std::optional<T>(values[row]));
  }
  return out;
}

// T and type must describe the same thing, such as float with kFloat32: type is what gets checked,
// T is what gets read.
template <class T, class Source>
Fetched<NullableColumn<T>> fetch_nullable(const Source& source, std::string_view table, std::string_view column,
                                          DataType type) {
  auto values = typed(source, table, column, type);
  if (!values) return std::unexpected(values.error());
  return nullable<T>(*values);
}

// Keeps the names encoded instead of writing out a text per row: a, b, a becomes dictionary a, b
// with indices 0, 1, 0.
template <class Source>
Fetched<ScopeNameColumn> fetch_names(const Source& source) {
  auto values = typed(source, "gpu_scopes", "name", DataType::kDictionaryUtf8);
  if (!values) return std::unexpected(values.error());
  const auto& dictionary = std::get<tavik_parquet::DictionaryColumn>(values->values());
  ScopeNameColumn names;
  names.dictionary.assign(dictionary.dictionary.begin(), dictionary.dictionary.end());
  names.indices.reserve(dictionary.keys.size());
  for (std::size_t row = 0; row < dictionary.keys.size(); ++row) {
    // A null row still has a key, and DictionaryBuilder writes 0 for it. Without this test it
    // would count as a scope with the first name.
    names.indices.push_back(values->is_null(row) ? std::nullopt : std::optional<std::uint32_t>(dictionary.keys[row]));
  }
  return names;
}

template <class Source>
std::expected<RunData, DatakitError> fill(const Source& source) {
  RunData run;
  // A missing frames table is stored as the error of this one field, and the reading goes on.
  auto frames = source.row_count("frames");
  if (frames) {
    run.frame_count = static_cast<std::uint64_t>(*frames);
  } else {
    run.frame_count = std::unexpected(to_run_data_error(frames.error()));
  }
  run.gpu_scope_names = fetch_names(source);
  run.gpu_scope_len_ns = fetch_nullable<std::uint64_t>(source, "gpu_scopes", "len_ns", DataType::kUInt64);
  run.cpu_scope_len_ns = fetch_nullable<std::uint64_t>(source, "cpu_scopes", "len_ns", DataType::kUInt64);
  run.flip = fetch_nullable<float>(source, "frames", "flip", DataType::kFloat32);
  run.ssim = fetch_nullable<float>(source, "frames", "ssim", DataType::kFloat32);
  // Without a metrics table run.metrics is left untouched. With one, each missing column is an
  // error of its own field.
  if (source.has_table("metrics")) {
    orsane_datakit_scores::MetricsColumns metrics;
    auto times = typed(source, "metrics", "sample_time_ns", DataType::kUInt64);
    if (times) {
      // Null times never occur in a valid kit (the column is not nullable).
      metrics.sample_time_ns = times->template as<std::uint64_t>();
    } else {
      metrics.sample_time_ns = std::unexpected(times.error());
    }
    metrics.gpu_energy_j = fetch_nullable<double>(source, "metrics", "gpu_energy_j", DataType::kFloat64);
    metrics.board_power_w = fetch_nullable<double>(source, "metrics", "board_power_w", DataType::kFloat64);
    metrics.gpu_power_w = fetch_nullable<double>(source, "metrics", "gpu_power_w", DataType::kFloat64);
    run.metrics = std::move(metrics);
  }
  if (source.decode_error) return std::unexpected(*source.decode_error);
  return run;
}

}  // namespace

DatakitError to_datakit_error(const RunDataError& error) {
  switch (error.kind) {
    case RunDataError::Kind::MissingTable: return DatakitError::missing_table(error.table);
    case RunDataError::Kind::MissingColumn: return DatakitError::missing_column(error.table, error.column);
    case RunDataError::Kind::ColumnType:
      return DatakitError::column_type(error.table, error.column, error.expected, error.actual);
  }
  // Reached only by a kind that none of the cases names; it gives the function a result on that
  // path too.
  return DatakitError::missing_table(error.table);
}

RunData run_data_from(const Datakit& kit) {
  // Columns held in memory always decode.
  auto run = fill(KitSource{kit, std::nullopt});
  // fill() fails only through decode_error, so this states that no column of a kit in memory set
  // it.
  TAVIK_ASSERT(run.has_value());
  return std::move(*run);
}

std::expected<RunData, DatakitError> run_data_from(const DatakitArchive& archive) {
  return fill(ArchiveSource{archive, std::nullopt});
}

// Look-up errors stored in the RunData travel into compute_scores, and an error it returns is
// translated back for the caller.
std::expected<orsane_datakit_scores::Scores, DatakitError> score_tables(const Datakit& kit,
                                                                        orsane_datakit_scores::BenchmarkKind variant,
                                                                        orsane_datakit_scores::Platform platform) {
  auto scores = orsane_datakit_scores::compute_scores(run_data_from(kit), variant, platform);
  if (!scores) return std::unexpected(to_datakit_error(scores.error()));
  return std::move(*scores);
}

std::expected<orsane_datakit_scores::Scores, DatakitError> score_tables(const DatakitArchive& archive,
                                                                        orsane_datakit_scores::BenchmarkKind variant,
                                                                        orsane_datakit_scores::Platform platform) {
  auto run = run_data_from(archive);
  // A decode failure ends here, before scoring, with its original error and no translation.
  if (!run) return std::unexpected(run.error());
  auto scores = orsane_datakit_scores::compute_scores(*run, variant, platform);
  if (!scores) return std::unexpected(to_datakit_error(scores.error()));
  return std::move(*scores);
}

}  // namespace orsane_datakit
