/*
 * Turns a finished benchmark run into a scored record, and a record into archive bytes.
 * `build_run_record` builds the four tables, has them scored and fills in the average power;
 * `encode` builds the tables again from the record's columns and adds the run data as a JSON
 * document. A failing step ends the work with a RecordError whose kind tells the stage, so the
 * caller gets no partial record or archive.
 */
#include "orsane_benchmark/run_record.hpp"

#include <utility>

#include <orsane_datakit/scores.hpp>

namespace orsane_benchmark {
namespace {

RecordError failure(RecordError::Kind kind, std::string message, std::string cause = {}) {
  return RecordError{.kind = kind, .message = std::move(message), .cause = std::move(cause)};
}

}  // namespace

ChainedError RecordError::chain() const {
  // An empty cause gives a chain of one link. Otherwise there are two, and the cause's whole text
  // is the second, even if it describes several nested errors.
  if (cause.empty()) return ChainedError(message);
  return ChainedError(message, ChainedError(cause));
}

std::expected<std::string, RecordError> client_data_json(const ClientHighscoreData& data) {
  // The record codec refuses no value of these records; its text is the document.
  return orsane_highscore_api::record_json::to_json(data);
}

std::expected<orsane_datakit::Datakit, RecordError> build_datakit_tables(const BenchmarkRunRecord& record) {
  // All four tables are built before the first one is checked, so when several fail the error
  // returned is that of the first in this list.
  std::array<std::expected<orsane_datakit::Table, orsane_datakit::DatakitError>, 4> tables = {
      orsane_datakit::frame_timings_table(record.frames),
      orsane_datakit::metrics_table(record.metrics),
      orsane_datakit::gpu_scopes_table(record.gpu_scopes),
      orsane_datakit::cpu_scopes_table(record.cpu_scopes),
  };
  orsane_datakit::Datakit kit;
  for (auto& table : tables) {
    if (!table)
      return std::unexpected(
          failure(RecordError::Kind::Tables, "Could not build the run's tables", table.error().message()));
    if (auto added = kit.add_table(std::move(*table)); !added) {
      return std::unexpected(
          failure(RecordError::Kind::Tables, "Could not build the run's tables", added.error().message()));
    }
  }
  return kit;
}

std::expected<std::vector<std::uint8_t>, RecordError> BenchmarkRunRecord::encode() const {
  auto kit = build_datakit_tables(*this);
  if (!kit) return std::unexpected(kit.error());
  // The document is made from `data` alone; `scores` goes into neither the tables nor the JSON.
  auto json = client_data_json(data);
  if (!json) return std::unexpected(json.error());
  if (auto added = kit->insert_document(kClientDataDocument, std::string_view(*json)); !added) {
    return std::unexpected(
        failure(RecordError::Kind::Archive, "Could not add the run record to the archive", added.error().message()));
  }
  auto bytes = kit->write();
  if (!bytes) {
    return std::unexpected(
        failure(RecordError::Kind::Archive, "Could not write the run's archive", bytes.error().message()));
  }
  return std::move(*bytes);
}

std::expected<BenchmarkRunRecord, RecordError> build_run_record(ClientHighscoreData data,
                                                                orsane_datakit::FrameTimingColumns frames,
                                                                orsane_datakit::MetricsColumns metrics,
                                                                orsane_datakit::GpuScopeColumns gpu_scopes,
                                                                orsane_datakit::CpuScopeColumns cpu_scopes) {
  BenchmarkRunRecord record{.data = std::move(data),
                            .cpu_scopes = std::move(cpu_scopes),
                            .gpu_scopes = std::move(gpu_scopes),
                            .frames = std::move(frames),
                            .metrics = std::move(metrics),
                            .scores = {}};
  // Scoring reads the tables, not the record, so they have to be built from the columns moved in
  // above before anything is computed. The same kit serves the power lookup further down.
  auto kit = build_datakit_tables(record);
  if (!kit) return std::unexpected(kit.error());
  // The scores depend on the benchmark kind, so a run that names none is refused here even if its
  // tables are valid.
  const std::optional<orsane_highscore_api::BenchmarkKind> variant = record.data.run_info.benchmark_kind();
  if (!variant) {
    return std::unexpected(failure(RecordError::Kind::Variant, "The run information names no benchmark"));
  }
  auto scores = orsane_datakit::score_tables(*kit, *variant, record.data.platform);
  if (!scores) {
    return std::unexpected(
        failure(RecordError::Kind::Scores, "Could not compute the run's scores", scores.error().message()));
  }
  record.scores = std::move(*scores);
  // The record's average power is the one the energy score is taken from.
  if (record.data.metrics) {
    const orsane_datakit_scores::RunData run = orsane_datakit::run_data_from(*kit);
    // If the tables yield no metrics, the field keeps the value the caller passed in.
    if (run.metrics) {
      auto power = orsane_datakit_scores::average_power_w(*run.metrics);
      if (!power) {
        return std::unexpected(failure(RecordError::Kind::Scores, "Could not compute the run's average power",
                                       orsane_datakit::to_datakit_error(power.error()).message()));
      }
      // This changes `data`, the part `encode` turns into JSON, so it must happen before the
      // record is encoded.
      record.data.metrics->average_power_consumption_in_w = *power;
    }
  }
  return record;
}

}  // namespace orsane_benchmark
