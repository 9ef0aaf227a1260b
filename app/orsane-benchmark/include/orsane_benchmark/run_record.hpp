#pragma once
// The record of one finished benchmark run and its encoding. At the end of a
// run `build_run_record` joins the run's `ClientHighscoreData` with its four
// table sources and computes the score tables from them; the record is then
// shared read-only. `BenchmarkRunRecord::encode` (on the submission thread)
// turns it into the bytes that are stored and submitted: a data-kit archive
// holding the four tables and the record's JSON as the document
// "client_data".
//
// Usage:
//   auto record = build_run_record(std::move(client_data), std::move(sources).frames, ...);
//   if (!record) { report "Could not record the benchmark run" with record.error(); }
//   std::expected<std::vector<std::uint8_t>, RecordError> bytes = record->encode();

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <orsane_datakit/datakit.hpp>
#include <orsane_datakit/run_tables.hpp>
#include <orsane_highscore_api/run_record.hpp>
#include <orsane_highscore_api/score_kind.hpp>

#include "orsane_benchmark/error_report.hpp"

namespace orsane_benchmark {

using orsane_highscore_api::ClientHighscoreData;

// Name of the record's JSON document in the archive.
inline constexpr std::string_view kClientDataDocument = "client_data";

// Why a record could not be built or encoded: the failing step's own error.
struct RecordError {
  enum class Kind : std::uint8_t {
    Tables,   // building the data kit's tables
    Variant,  // the run information names no benchmark
    Scores,   // computing the score tables
    Json,     // writing the record
    Archive,  // adding the document or writing the archive
  };
  Kind kind = Kind::Tables;
  std::string message;  // this step's text
  std::string cause;    // the underlying error's text, or empty

  // The step's text, caused by the underlying error when there is one.
  ChainedError chain() const;
  friend bool operator==(const RecordError&, const RecordError&) = default;
};

struct BenchmarkRunRecord {
  ClientHighscoreData data;
  orsane_datakit::CpuScopeColumns cpu_scopes;
  orsane_datakit::GpuScopeColumns gpu_scopes;
  orsane_datakit::FrameTimingColumns frames;
  orsane_datakit::MetricsColumns metrics;
  orsane_highscore_api::Scores scores;

  // The encoded run: a data-kit archive with the tables under
  // "tables/<name>.parquet" and the record under "documents/client_data".
  std::expected<std::vector<std::uint8_t>, RecordError> encode() const;
};

// The record's JSON: one compact object of eighteen keys in their fixed
// order, absent values written as null.
std::expected<std::string, RecordError> client_data_json(const ClientHighscoreData& data);

// The data kit of the record's four tables, in the order frames, metrics,
// GPU scopes, CPU scopes.
std::expected<orsane_datakit::Datakit, RecordError> build_datakit_tables(const BenchmarkRunRecord& record);

// Joins the run's record data and tables into a record and computes its score tables.
std::expected<BenchmarkRunRecord, RecordError> build_run_record(ClientHighscoreData data,
                                                                orsane_datakit::FrameTimingColumns frames,
                                                                orsane_datakit::MetricsColumns metrics,
                                                                orsane_datakit::GpuScopeColumns gpu_scopes,
                                                                orsane_datakit::CpuScopeColumns cpu_scopes);

}  // namespace orsane_benchmark
