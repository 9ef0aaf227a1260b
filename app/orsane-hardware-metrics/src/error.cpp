/*
 * Builds the errors of metrics collection and puts them into words. Each factory fills just the
 * fields its kind needs, and the text methods choose by kind_ which of them to read. display()
 * gives the headline, causes() the reasons beneath it, and chain() joins the two for the log.
 */
#include "orsane_hardware_metrics/error.hpp"

#include <fmt/format.h>

#include <utility>

namespace orsane_hardware_metrics {

HardwareMetricsError HardwareMetricsError::thread_creation(std::error_code os_error) {
  HardwareMetricsError error(Kind::ThreadCreationError);
  error.os_error_ = os_error;
  return error;
}

HardwareMetricsError HardwareMetricsError::unsupported_vendor(Vendor vendor) {
  HardwareMetricsError error(Kind::UnsupportedVendor);
  error.vendor_ = vendor;
  return error;
}

// The causes are kept in the order given, which is the order chain() prints them in.
HardwareMetricsError HardwareMetricsError::other(std::string message, std::vector<std::string> causes) {
  HardwareMetricsError error(Kind::Other);
  error.message_ = std::move(message);
  error.causes_ = std::move(causes);
  return error;
}

std::string vendor_debug(const Vendor& vendor) {
  // An unknown vendor is shown by its numeric id, so the log still tells which one it was.
  if (vendor.kind() == Vendor::Kind::Unknown) return fmt::format("Unknown({})", vendor.unknown_id());
  return std::string(vendor.serialised_name());
}

std::string HardwareMetricsError::display() const {
  switch (kind_) {
    case Kind::NoDevices: return "No devices were reported by the vendor SDK";
    case Kind::DeviceNotMatched:
      return "Could not match the render backend device to any device reported by the vendor SDK";
    case Kind::ThreadCreationError: return "An error occurred while creating the metrics collecting thread";
    case Kind::MetricsCollectionThreadError: return "An error was encountered on the metrics collecting thread";
    case Kind::UnsupportedVendor: return "We do not support metrics collection for vendor " + vendor_debug(vendor_);
    case Kind::Other: return message_;
  }
  // Reached when kind_ equals none of the cases above.
  return {};
}

// The system error is stored as a code and becomes text here on request.
std::vector<std::string> HardwareMetricsError::causes() const {
  if (kind_ == Kind::ThreadCreationError) return {os_error_.message()};
  if (kind_ == Kind::Other) return causes_;
  return {};
}

// With one cause this reads "Failed to collect ADLX GPU Metrics -> The operation failed"; without
// causes it equals display().
std::string HardwareMetricsError::chain() const {
  std::string text = display();
  for (const auto& cause : causes()) text += " -> " + cause;
  return text;
}

// Names the kind first, and adds the numeric system code that chain() leaves out.
std::string HardwareMetricsError::debug() const {
  switch (kind_) {
    case Kind::NoDevices: return "NoDevices";
    case Kind::DeviceNotMatched: return "DeviceNotMatched";
    case Kind::ThreadCreationError:
      return fmt::format("ThreadCreationError({} (os error {}))", os_error_.message(), os_error_.value());
    case Kind::MetricsCollectionThreadError: return "MetricsCollectionThreadError";
    case Kind::UnsupportedVendor: return "UnsupportedVendor(" + vendor_debug(vendor_) + ")";
    case Kind::Other: return "Other(" + chain() + ")";
  }
  return {};
}

}  // namespace orsane_hardware_metrics
