#pragma once
// The errors that end the application or stop a benchmark from running, as the
// program's dialogs and logs show them: `AppError` with its two levels
// (`InitError` for start-up, `RuntimeError` for a running application) and the
// render loop's own failure, and `RunError`, what a whole run returns.
//
// Every error offers the error protocol: `to_string` (the display text),
// `debug_string` (variant name with its payload) and `sources` (the display
// texts of the source chain, outermost first; empty when there is none).
// Errors of other components travel as `ChainedError` (their text with their
// causes). Plain values; safe to copy between threads.

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orsane_core/benchmark_config_error.hpp"
#include "tavik_build_info/build_info.hpp"
#include "tavik_foundation/chained_error.hpp"
#include "tavik_render_backend_api_types/vendor.hpp"

namespace orsane_core {

using tavik_foundation::ChainedError;

namespace init_error {
struct RequestedDeviceNotFound {
  std::string name;
};
struct RequestedDeviceUnsupported {
  std::string name;
};
struct UnsupportedDevices {};
// The chosen device needs shaders of a target the shader database does not hold.
struct MissingShaderTarget {
  std::string device_name;
  std::string needed;     // the target's display name ("DXIL")
  std::string available;  // the database's ("SPIR-V")
};
struct MinimalDriverVersion {
  tavik_render_backend_api_types::Vendor vendor;
  tavik_build_info::Version required;
};
struct MultipleInstances {};
// The parser's message and the arguments it refused (program path first).
struct InvalidCliArgs {
  std::string parser_error;
  std::vector<std::string> argv;
};
struct ExportError {
  ChainedError source;  // the results writer's error
};
struct StreamingError {
  ChainedError error;
};
struct InvalidBenchmarkConfiguration {
  BenchmarkConfigError error;
};
struct Tavik {
  ChainedError error;  // the engine's creation error
};
struct Other {
  ChainedError error;
};
}  // namespace init_error

class InitError {
 public:
  using Case = std::variant<init_error::RequestedDeviceNotFound, init_error::RequestedDeviceUnsupported,
                            init_error::UnsupportedDevices, init_error::MissingShaderTarget,
                            init_error::MinimalDriverVersion, init_error::MultipleInstances, init_error::InvalidCliArgs,
                            init_error::ExportError, init_error::StreamingError,
                            init_error::InvalidBenchmarkConfiguration, init_error::Tavik, init_error::Other>;

  template <typename E>
    requires std::is_constructible_v<Case, E&&>
  InitError(E&& error) : case_(std::forward<E>(error)) {}  // NOLINT: implicit by design
  // "Failed parsing commandline arguments "<each argument after the path, then a blank>"".
  static InitError invalid_cli_args(std::string parser_error, std::span<const std::string_view> argv);

  const Case& value() const { return case_; }
  std::string to_string() const;
  std::string debug_string() const;
  std::vector<std::string> sources() const;

 private:
  Case case_;
};

namespace runtime_error {
struct ExportError {
  ChainedError source;
};
struct InvalidBenchmarkConfiguration {
  BenchmarkConfigError error;
};
struct Auth {};
struct StreamingError {
  ChainedError error;
};
struct Other {
  ChainedError error;
};
}  // namespace runtime_error

class RuntimeError {
 public:
  using Case = std::variant<runtime_error::ExportError, runtime_error::InvalidBenchmarkConfiguration,
                            runtime_error::Auth, runtime_error::StreamingError, runtime_error::Other>;

  template <typename E>
    requires std::is_constructible_v<Case, E&&>
  RuntimeError(E&& error) : case_(std::forward<E>(error)) {}  // NOLINT: implicit by design

  const Case& value() const { return case_; }
  std::string to_string() const;
  std::string debug_string() const;
  std::vector<std::string> sources() const;

 private:
  Case case_;
};

class AppError {
 public:
  struct Init {
    InitError error;
  };
  struct Runtime {
    RuntimeError error;
  };
  struct RenderLoop {
    ChainedError error;  // shown as its own text; its source is the error's own cause
  };
  using Case = std::variant<Init, Runtime, RenderLoop>;

  AppError(InitError error) : case_(Init{std::move(error)}) {}        // NOLINT: implicit by design
  AppError(RuntimeError error) : case_(Runtime{std::move(error)}) {}  // NOLINT: implicit by design
  static AppError render_loop(ChainedError error) { return AppError(Case(RenderLoop{std::move(error)})); }

  const Case& value() const { return case_; }
  std::string to_string() const;
  std::string debug_string() const;
  std::vector<std::string> sources() const;

 private:
  explicit AppError(Case error) : case_(std::move(error)) {}
  Case case_;
};

// What a whole run returns: an application error, or the error of a running
// benchmark. Both present as an `AppError` (a run failure as `Runtime`).
class RunError {
 public:
  RunError(AppError error) : error_(std::move(error)) {}                // NOLINT: implicit by design
  RunError(RuntimeError error) : error_(AppError(std::move(error))) {}  // NOLINT: implicit by design
  const AppError& app_error() const { return error_; }

 private:
  AppError error_;
};

}  // namespace orsane_core
