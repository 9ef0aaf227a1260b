#include "orsane_benchmark/error_report.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include <tavik_foundation/log.hpp>

namespace orsane_benchmark {
namespace {

std::mutex& capture_mutex() {
  static std::mutex mutex;
  return mutex;
}

ErrorReportCapture& installed_capture() {
  static ErrorReportCapture capture;
  return capture;
}

}  // namespace

std::string ErrorChain::to_string() const {
  std::string text = error.message();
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

void report_error(std::string_view message, std::string_view file, std::uint32_t line) {
  const std::string location = fmt::format("{}:{}", file, line);
  ErrorReport report{.message = std::string(message), .culprit = location, .fingerprint = {location}};
  ErrorReportCapture capture;
  {
    const std::lock_guard lock(capture_mutex());
    capture = installed_capture();
  }
  if (capture) capture(report);
}

void log_and_report(std::string_view target, std::string_view message, const ChainedError& error, std::string_view file,
                    std::uint32_t line) {
  TAVIK_ERROR(target, "{} -> {}", message, ErrorChain{error}.to_string());
  report_error(message, file, line);
}

}  // namespace orsane_benchmark
