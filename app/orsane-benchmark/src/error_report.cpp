/*
 * Logs errors with their chain of causes and hands a short report to one process-wide capture
 * function. The capture can be replaced at any time under a mutex; with none installed, reports
 * are dropped. The telemetry capture sends each report on a thread of its own, so the reporting
 * thread does not wait for the sending.
 */
#include "orsane_benchmark/error_report.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/thread.hpp>

namespace orsane_benchmark {
namespace {

std::mutex& capture_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Access only with capture_mutex held.
ErrorReportCapture& installed_capture() {
  static ErrorReportCapture capture;
  return capture;
}

}  // namespace

std::string ErrorChain::to_string() const {
  std::string text = error.message();
  // Walks from the outermost error to its root cause, giving text such as "a -> b -> c".
  for (const ChainedError* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    text += " -> ";
    text += cause->message();
  }
  return text;
}

void set_error_report_capture(ErrorReportCapture capture) {
  const std::lock_guard lock(capture_mutex());
  installed_capture() = std::move(capture);
}

// The capture and its detached threads keep a reference, so telemetry must outlive both.
void send_error_reports_through(tavik_telemetry::Telemetry& telemetry) {
  set_error_report_capture([&telemetry](const ErrorReport& report) {
    if (!telemetry.sends_crash_reports()) return;
    tavik_telemetry::ErrorEvent event{report.message, report.culprit, report.fingerprint};
    try {
      std::thread([&telemetry, event = std::move(event)] {
        tavik_foundation::set_current_thread_name("Error report");
        // A report that cannot be sent is lost; the program goes on.
        (void)telemetry.send_error_report(event);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the report is dropped.
    }
  });
}

void report_error(std::string_view message, std::string_view file, std::uint32_t line) {
  const std::string location = fmt::format("{}:{}", file, line);
  // The fingerprint is the location alone, so different messages from one line share it.
  ErrorReport report{.message = std::string(message), .culprit = location, .fingerprint = {location}};
  ErrorReportCapture capture;
  {
    const std::lock_guard lock(capture_mutex());
    // Copied so that it runs without the lock; a capture that itself reports an error would
    // otherwise deadlock.
    capture = installed_capture();
  }
  if (capture) capture(report);
}

void log_and_report(std::string_view target, std::string_view message, const ChainedError& error, std::string_view file,
                    std::uint32_t line) {
  // The causes go to the log only; the report carries just the message.
  TAVIK_ERROR(target, "{} -> {}", message, ErrorChain{error}.to_string());
  report_error(message, file, line);
}

}  // namespace orsane_benchmark
