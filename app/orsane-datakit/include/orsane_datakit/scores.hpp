#pragma once
// A recording's scores straight from its data kit: the columns the score
// computation needs are looked up by name and type, in the kit built at the
// end of a run or in a reopened archive, and both give the same scores for the
// same tables. Pure functions; any thread.
//
// Usage:
//   auto scores = orsane_datakit::score_tables(archive, BenchmarkKind::PathTracingInline, Platform::Desktop);
//   if (!scores) TAVIK_ERROR("orsane_datakit", "{}", scores.error());

#include <expected>

#include <orsane_datakit_scores/run_data.hpp>
#include <orsane_datakit_scores/scores.hpp>

#include "orsane_datakit/datakit.hpp"

namespace orsane_datakit {

// The columns of `RunData`, each either its values or the look-up's error
// (`MissingTable`, `MissingColumn`, `ColumnType`). No "metrics" table leaves
// `metrics` empty. A stored column that cannot be decoded fails the whole
// reading with `DecodeTable`.
orsane_datakit_scores::RunData run_data_from(const Datakit& kit);
std::expected<orsane_datakit_scores::RunData, DatakitError> run_data_from(const DatakitArchive& archive);

// The look-up error as the kit reports it.
DatakitError to_datakit_error(const orsane_datakit_scores::RunDataError& error);

std::expected<orsane_datakit_scores::Scores, DatakitError> score_tables(const Datakit& kit,
                                                                        orsane_datakit_scores::BenchmarkKind variant,
                                                                        orsane_datakit_scores::Platform platform);
std::expected<orsane_datakit_scores::Scores, DatakitError> score_tables(const DatakitArchive& archive,
                                                                        orsane_datakit_scores::BenchmarkKind variant,
                                                                        orsane_datakit_scores::Platform platform);

}  // namespace orsane_datakit
