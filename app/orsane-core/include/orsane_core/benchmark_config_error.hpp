#pragma once
// Why a benchmark run's settings were refused: the kind is not available on
// this device, a requested value is not allowed, a limit is exceeded, or the
// command line asked for an impossible combination. `to_string` is the text
// the user sees. Plain values.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orsane_core {

namespace config_error {
struct UnsupportedCapability {
  std::string benchmark;  // the definition's name
};
// A need that no device offers through the back end this build renders with,
// whatever the machine: no other GPU would help.
struct UnavailableInBuild {
  std::string benchmark;
  std::string need;  // "work graphs"
};
struct NoUpscalerAvailable {
  std::string benchmark;
};
struct DisabledSetting {
  std::string setting;  // the setting's display name
};
struct InapplicableSetting {
  std::string setting;
  std::string benchmark;
};
struct ResolutionExceedsLimit {
  std::string reason;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
};
struct ConstraintViolation {
  std::string upscaler;  // display text
  std::string benchmark;
  std::string allowed;  // display texts joined by ", "
};
struct UnsupportedOpacityMicromaps {};
struct UnsupportedShaderExecutionReordering {};
struct UnsupportedUpscaler {
  std::string upscaler;
};
struct InvalidCombination {
  std::string renderer;  // "RayTracing", "PathTracing"
  std::string mode;      // "Inline", "Pipeline", "WorkGraph"
};
struct InvalidUpscalerQuality {
  std::string message;
};
}  // namespace config_error

class BenchmarkConfigError {
 public:
  using Case =
      std::variant<config_error::UnsupportedCapability, config_error::NoUpscalerAvailable,
                   config_error::DisabledSetting, config_error::InapplicableSetting,
                   config_error::ResolutionExceedsLimit, config_error::ConstraintViolation,
                   config_error::UnsupportedOpacityMicromaps, config_error::UnsupportedShaderExecutionReordering,
                   config_error::UnsupportedUpscaler, config_error::InvalidCombination,
                   config_error::InvalidUpscalerQuality, config_error::UnavailableInBuild>;

  // From any of the cases above.
  template <typename E>
    requires std::is_constructible_v<Case, E&&>
  BenchmarkConfigError(E&& error) : case_(std::forward<E>(error)) {}  // NOLINT: implicit by design

  const Case& value() const { return case_; }
  std::string to_string() const;

 private:
  Case case_;
};

}  // namespace orsane_core
