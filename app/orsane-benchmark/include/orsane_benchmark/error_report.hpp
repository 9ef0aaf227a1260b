#pragma once
// Failures the program survives but the service side wants to know about
// (a run that could not be recorded, encoded or submitted). At each such place
// the failure is logged at error level as "<message> -> <error and its
// causes>" and an error report is captured, grouped by its source location:
//
//   if (!record) {
//     log_and_report(kLogTarget, "Could not record the benchmark run", record.error().chain(), __FILE__, __LINE__);
//   }
//
// `report_error` keeps no state; the capture it hands reports to is
// process-wide (set once by the program, see `set_error_report_capture`) and
// may be called from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tavik_foundation/chained_error.hpp>
#include <tavik_telemetry/telemetry.hpp>

namespace orsane_benchmark {

using tavik_foundation::ChainedError;

// The log target of the benchmark runner.
inline constexpr std::string_view kLogTarget = "orsane::benchmark";

// The text form of an error and its causes, outermost first, joined by
// " -> ": an error with two causes is "<error> -> <first cause> -> <second cause>".
struct ErrorChain {
  const ChainedError& error;
  std::string to_string() const;
};

struct ErrorReport {
  std::string message;
  std::string culprit;                   // "<source file>:<line>"
  std::vector<std::string> fingerprint;  // one entry, the culprit
  friend bool operator==(const ErrorReport&, const ErrorReport&) = default;
};

using ErrorReportCapture = std::function<void(const ErrorReport&)>;

// Installs the capture that receives every report (none: reports are dropped).
void set_error_report_capture(ErrorReportCapture capture);

// Sends every report to the crash-report endpoint of `telemetry` (the
// process's, which lives until the process ends), each from a short-lived
// thread so that the reporting thread never waits for the network. Without an
// endpoint reports are dropped.
void send_error_reports_through(tavik_telemetry::Telemetry& telemetry);

// Builds the report for the location and hands it to the capture. Never fails.
void report_error(std::string_view message, std::string_view file, std::uint32_t line);

// Logs "<message> -> <chain>" at error level under `target`, then reports the
// message with the location.
void log_and_report(std::string_view target, std::string_view message, const ChainedError& error, std::string_view file,
                    std::uint32_t line);

}  // namespace orsane_benchmark
