/*
 * Turns the start-up, run-time and application error variants into text in three forms: a display
 * sentence, a debug rendering that names the alternative, and a list of underlying causes. Each
 * form is a visit over the variant in case_, so the methods need no particular call order. The
 * sentence and the list complement each other: a message the sentence already shows is not
 * repeated in the list, and one it leaves out comes first there. AppError sits on top and builds
 * its debug text and causes from those of the error it wraps.
 */
#include "orsane_core/app_error.hpp"

#include <fmt/format.h>

namespace orsane_core {
namespace {

// Gathers the call operators of several lambdas into one object so that std::visit picks one by
// overload resolution. A lambda taking the exact type beats a generic one, which lets the
// sources() methods end with a catch-all.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The display texts of an error's causes, outermost first.
std::vector<std::string> causes(const ChainedError& error) {
  std::vector<std::string> texts;
  // The walk starts at the first cause, so the text of error itself is left out and an error
  // without a cause gives an empty list.
  for (const ChainedError* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    texts.push_back(cause->message());
  }
  return texts;
}

// The error itself, then its causes.
std::vector<std::string> chain(const ChainedError& error) {
  // Meant for errors whose own message the display text does not show: message "a" with one cause
  // "b" gives {"a", "b"}.
  std::vector<std::string> texts{error.message()};
  auto rest = causes(error);
  texts.insert(texts.end(), rest.begin(), rest.end());
  return texts;
}

// The {:?} format adds the surrounding quotes and escapes quotes and control characters inside, so
// a text with line breaks stays on one line.
std::string debug_quoted(std::string_view text) { return fmt::format("{:?}", text); }

}  // namespace

// The argument views are copied into owned strings, so the error stays valid after the memory
// behind argv is gone.
InitError InitError::invalid_cli_args(std::string parser_error, std::span<const std::string_view> argv) {
  return InitError(
      init_error::InvalidCliArgs{std::move(parser_error), std::vector<std::string>(argv.begin(), argv.end())});
}

std::string InitError::to_string() const {
  using namespace init_error;
  // Without a catch-all, a new alternative fails to compile until it gets a text. The lambdas must
  // all return the same type, which is why plain literals are wrapped in std::string.
  return std::visit(
      Overloaded{
          [](const RequestedDeviceNotFound& e) {
            return fmt::format("Requested device \"{}\" could not be found", e.name);
          },
          [](const RequestedDeviceUnsupported& e) {
            return fmt::format("Requested device \"{}\" doesn't support ray tracing", e.name);
          },
          [](const UnsupportedDevices&) { return std::string("No devices found that support ray tracing"); },
          [](const MissingShaderTarget& e) {
            return fmt::format(
                "The shader database holds only the {} shader target; the device \"{}\" needs the {} target",
                e.available, e.device_name, e.needed);
          },
          [](const MinimalDriverVersion& e) {
            return fmt::format("{} driver {} or newer is required", e.vendor, e.required);
          },
          [](const MultipleInstances&) { return std::string("Cannot run multiple Orsane instances at the same time"); },
          [](const InvalidCliArgs& e) {
            std::string echo;
            // Index 0, by convention the program name, is skipped. Every argument is followed by a
            // space, so {"app", "--fps", "60"} gives "--fps 60 ". The parser's own message is not
            // part of this text; sources() returns it.
            for (std::size_t i = 1; i < e.argv.size(); ++i) echo += e.argv[i] + ' ';
            return fmt::format("Failed parsing commandline arguments \"{}\"", echo);
          },
          [](const ExportError&) { return std::string("Failed exporting results to disk"); },
          [](const StreamingError& e) { return e.error.message(); },
          [](const InvalidBenchmarkConfiguration& e) { return e.error.to_string(); },
          [](const Tavik& e) { return e.error.message(); },
          [](const Other& e) { return e.error.message(); },
      },
      case_);
}

std::string InitError::debug_string() const {
  using namespace init_error;
  // Shows data that the display text leaves out, such as the parser message of InvalidCliArgs and
  // the source message of ExportError.
  return std::visit(
      Overloaded{
          [](const RequestedDeviceNotFound& e) {
            return fmt::format("RequestedDeviceNotFound({})", debug_quoted(e.name));
          },
          [](const RequestedDeviceUnsupported& e) {
            return fmt::format("RequestedDeviceUnsupported({})", debug_quoted(e.name));
          },
          [](const UnsupportedDevices&) { return std::string("UnsupportedDevices"); },
          [](const MissingShaderTarget& e) {
            // Doubled braces are fmt's escape for literal ones, so the result reads
            // MissingShaderTarget { device_name: "x", needed: "y", available: "z" }.
            return fmt::format("MissingShaderTarget {{ device_name: {}, needed: {}, available: {} }}",
                               debug_quoted(e.device_name), debug_quoted(e.needed), debug_quoted(e.available));
          },
          [](const MinimalDriverVersion& e) {
            return fmt::format("MinimalDriverVersion {{ vendor: {}, required: {} }}", e.vendor, e.required);
          },
          [](const MultipleInstances&) { return std::string("MultipleInstances"); },
          [](const InvalidCliArgs& e) { return fmt::format("InvalidCliArgs({})", debug_quoted(e.parser_error)); },
          [](const ExportError& e) { return fmt::format("ExportError({})", debug_quoted(e.source.message())); },
          [](const StreamingError& e) { return fmt::format("StreamingError({})", debug_quoted(e.error.message())); },
          [](const InvalidBenchmarkConfiguration& e) {
            return fmt::format("InvalidBenchmarkConfiguration({})", debug_quoted(e.error.to_string()));
          },
          [](const Tavik& e) { return fmt::format("Tavik({})", debug_quoted(e.error.message())); },
          [](const Other& e) { return fmt::format("Other({})", debug_quoted(e.error.message())); },
      },
      case_);
}

std::vector<std::string> InitError::sources() const {
  using namespace init_error;
  // Where a list starts depends on what to_string() shows. ExportError shows a fixed sentence, so
  // chain() begins with the source's own message; StreamingError, Tavik and Other show their
  // message already, so causes() begins one level deeper. The catch-all gives a new alternative an
  // empty list without a compile error, so one that carries a cause needs its own lambda.
  return std::visit(Overloaded{
                        [](const InvalidCliArgs& e) { return std::vector<std::string>{e.parser_error}; },
                        [](const ExportError& e) { return chain(e.source); },
                        [](const StreamingError& e) { return causes(e.error); },
                        [](const Tavik& e) { return causes(e.error); },
                        [](const Other& e) { return causes(e.error); },
                        [](const auto&) { return std::vector<std::string>{}; },
                    },
                    case_);
}

std::string RuntimeError::to_string() const {
  using namespace runtime_error;
  // init_error and runtime_error both define names such as ExportError, so each method opens the
  // namespace it needs locally; opening both for the whole file would make those names ambiguous.
  return std::visit(Overloaded{
                        [](const ExportError&) { return std::string("Failed exporting results to disk"); },
                        [](const InvalidBenchmarkConfiguration& e) { return e.error.to_string(); },
                        [](const Auth&) {
                          return std::string("User must authenticate in the start menu before running a benchmark");
                        },
                        [](const StreamingError& e) { return e.error.message(); },
                        [](const Other& e) { return e.error.message(); },
                    },
                    case_);
}

std::string RuntimeError::debug_string() const {
  using namespace runtime_error;
  return std::visit(
      Overloaded{
          [](const ExportError& e) { return fmt::format("ExportError({})", debug_quoted(e.source.message())); },
          [](const InvalidBenchmarkConfiguration& e) {
            return fmt::format("InvalidBenchmarkConfiguration({})", debug_quoted(e.error.to_string()));
          },
          [](const Auth&) { return std::string("Auth"); },
          [](const StreamingError& e) { return fmt::format("StreamingError({})", debug_quoted(e.error.message())); },
          [](const Other& e) { return fmt::format("Other({})", debug_quoted(e.error.message())); },
      },
      case_);
}

std::vector<std::string> RuntimeError::sources() const {
  using namespace runtime_error;
  // Follows the same rule as InitError::sources(). Auth and InvalidBenchmarkConfiguration reach
  // the catch-all, as their display text has no further cause to add.
  return std::visit(Overloaded{
                        [](const ExportError& e) { return chain(e.source); },
                        [](const StreamingError& e) { return causes(e.error); },
                        [](const Other& e) { return causes(e.error); },
                        [](const auto&) { return std::vector<std::string>{}; },
                    },
                    case_);
}

std::string AppError::to_string() const {
  // Init and Runtime name only the phase that failed; the wrapped error's text comes first in
  // sources(). RenderLoop shows its message directly.
  return std::visit(Overloaded{
                        [](const Init&) { return std::string("Failed to initialize Orsane"); },
                        [](const Runtime&) { return std::string("Failed to run Orsane"); },
                        [](const RenderLoop& e) { return e.error.message(); },
                    },
                    case_);
}

std::string AppError::debug_string() const {
  // The wrapped debug text is inserted without quoting it again, so a start-up error holding
  // MultipleInstances reads Init(MultipleInstances).
  return std::visit(
      Overloaded{
          [](const Init& e) { return fmt::format("Init({})", e.error.debug_string()); },
          [](const Runtime& e) { return fmt::format("Runtime({})", e.error.debug_string()); },
          [](const RenderLoop& e) { return fmt::format("RenderLoop({})", debug_quoted(e.error.message())); },
      },
      case_);
}

std::vector<std::string> AppError::sources() const {
  // Puts the wrapped error's display text ahead of its own sources, since the outer sentence does
  // not mention it. Init around an ExportError whose source says "disk full" gives {"Failed
  // exporting results to disk", "disk full"}. It is generic so that it takes both InitError and
  // RuntimeError.
  const auto nested = [](const auto& error) {
    std::vector<std::string> texts{error.to_string()};
    auto rest = error.sources();
    texts.insert(texts.end(), rest.begin(), rest.end());
    return texts;
  };
  return std::visit(Overloaded{
                        [&](const Init& e) { return nested(e.error); },
                        [&](const Runtime& e) { return nested(e.error); },
                        [](const RenderLoop& e) { return causes(e.error); },
                    },
                    case_);
}

}  // namespace orsane_core
