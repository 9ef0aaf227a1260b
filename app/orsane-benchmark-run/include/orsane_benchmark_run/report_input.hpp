#pragma once
// The PDF report's input made from a finished run: the run record and its
// category scores, the frame and metrics columns the charts draw, the
// operating system's display text, the benchmark definition of the run's kind
// (name and score kinds) and the value text of every setting that definition
// offers. Pure functions of their arguments; any thread.

#include <cstdint>
#include <optional>
#include <vector>

#include <orsane_benchmark/run_record.hpp>
#include <orsane_core/run_settings.hpp>
#include <orsane_pdf_report/report.hpp>

namespace orsane_benchmark_run {

// The settings a benchmark offers, in the definition's order: the adjustable
// ones as the settings screen lists them, then the fixed ones.
std::vector<orsane_core::SettingKind> offered_settings(const orsane_core::BenchmarkDefinition& definition);

// `dedicated_memory_bytes` is the adapter's dedicated memory, none when the
// device does not tell. A record that names no benchmark kind gets an empty
// definition (no name, scores or settings rows).
orsane_pdf_report::ReportInput report_input(const orsane_benchmark::BenchmarkRunRecord& record,
                                            std::optional<std::uint64_t> dedicated_memory_bytes);

}  // namespace orsane_benchmark_run
