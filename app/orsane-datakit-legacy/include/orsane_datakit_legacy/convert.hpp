#pragma once
// Conversion of an older run (its record and frame times) into the data kit a
// live run writes: the tables "frames", "metrics", "gpu_scopes" and
// "cpu_scopes" with the live run's column names, labels, units, types and
// nullability, and the document "client_data" with the record's JSON. Lets
// scores and plots read both kinds of recording alike. Pure functions; any
// thread.

#include <expected>
#include <span>

#include <orsane_datakit/datakit.hpp>
#include <orsane_highscore_api/frame_times.hpp>
#include <orsane_highscore_api/gpu_metrics.hpp>
#include <orsane_highscore_api/graphics_settings.hpp>
#include <orsane_highscore_api/run_record.hpp>

#include "orsane_datakit_legacy/frame_breakdown.hpp"
#include "orsane_datakit_legacy/run_file.hpp"

namespace orsane_datakit_legacy {

inline constexpr std::string_view kClientDataDocument = "client_data";
inline constexpr std::string_view kMetricsBeforeFirst = "A metrics sample was taken before the first one";
inline constexpr std::string_view kSerializeClientData = "Could not serialize the client data";

// One row per frame of the breakdown. A category that took no time at all is
// null throughout (not zeros); the upscaler column is filled only for the
// upscaling variants.
std::expected<orsane_datakit::Table, RunFileError> frames_table(const FrameBreakdown& breakdown,
                                                                orsane_highscore_api::BenchmarkKind variant);

// One row per sample in order; times relative to the first sample.
std::expected<orsane_datakit::Table, RunFileError> metrics_table(
    std::span<const orsane_highscore_api::GpuMetrics> samples);

// One row per GPU occurrence, frame by frame, by start time (stable).
std::expected<orsane_datakit::Table, RunFileError> gpu_scopes_table(
    const orsane_highscore_api::HighscoreFrametimes& frametimes);

// One row per recorded CPU value, frame by frame.
std::expected<orsane_datakit::Table, RunFileError> cpu_scopes_table(
    const orsane_highscore_api::HighscoreFrametimes& frametimes);

// The whole kit; frame times without frames give an empty "frames" table.
std::expected<orsane_datakit::Datakit, RunFileError> convert_legacy_run(
    const orsane_highscore_api::ClientHighscoreData& record,
    const orsane_highscore_api::HighscoreFrametimes& frametimes);

}  // namespace orsane_datakit_legacy
