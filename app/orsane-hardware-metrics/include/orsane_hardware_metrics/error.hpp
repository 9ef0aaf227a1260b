#pragma once
// `HardwareMetricsError`, the one error type of the hardware-metrics library
// (collector start, the vendor sources, the collection thread), with its fixed
// display texts, its debug form and its chain of causes. Plain value.

#include <tavik_render_backend_api_types/vendor.hpp>

#include <string>
#include <system_error>
#include <vector>

namespace orsane_hardware_metrics {

using tavik_render_backend_api_types::Vendor;

class HardwareMetricsError {
 public:
  enum class Kind {
    NoDevices,
    DeviceNotMatched,
    ThreadCreationError,
    MetricsCollectionThreadError,
    UnsupportedVendor,
    Other
  };

  static HardwareMetricsError no_devices() { return HardwareMetricsError(Kind::NoDevices); }
  static HardwareMetricsError device_not_matched() { return HardwareMetricsError(Kind::DeviceNotMatched); }
  static HardwareMetricsError thread_creation(std::error_code os_error);
  static HardwareMetricsError unsupported_vendor(Vendor vendor);
  // A failed vendor-library call: the fixed context message with the library's error as cause.
  static HardwareMetricsError other(std::string message, std::vector<std::string> causes = {});

  Kind kind() const { return kind_; }
  const Vendor& vendor() const { return vendor_; }
  // The fixed text of the variant ("No devices were reported by the vendor SDK", ...).
  std::string display() const;
  // The variant name, and for a variant with data the data in parentheses: "UnsupportedVendor(Arm)".
  std::string debug() const;
  // Innermost last; empty for the variants without a cause.
  std::vector<std::string> causes() const;
  // The display text followed by " -> " and each cause.
  std::string chain() const;

  friend bool operator==(const HardwareMetricsError&, const HardwareMetricsError&) = default;

 private:
  explicit HardwareMetricsError(Kind kind) : kind_(kind) {}
  Kind kind_;
  Vendor vendor_;
  std::error_code os_error_;
  std::string message_;
  std::vector<std::string> causes_;
};

// "Arm", "LlvmPipe", "Unknown(4318)": the vendor as the debug form names it.
std::string vendor_debug(const Vendor& vendor);

}  // namespace orsane_hardware_metrics
