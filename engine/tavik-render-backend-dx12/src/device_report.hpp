#pragma once
// The device report: what the device answers to each Direct3D 12 feature
// query, with its driver information and capabilities, as one compact JSON
// object whose keys are in ascending byte order. A crash report carries it as
// "<device name>-dx-info.json". Built once at device creation on the thread
// that makes the device.

#include <tavik_render_backend_api/device_capabilities.hpp>
#include <tavik_render_backend_api/driver_info.hpp>

#include <string>
#include <string_view>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

inline constexpr std::string_view kDeviceReportContentType = "application/json";

struct DeviceReport {
  std::string file_name;  // "<device name>-dx-info.json"
  std::string json;
};

// Asks `device` every feature of the report; a query the device does not
// answer still gives its member, the structure as the call left it (its
// inputs, zeros elsewhere).
DeviceReport build_device_report(ID3D12Device* device, const api::DriverInfo& driver_info,
                                 const api::DeviceCapabilities& capabilities);

}  // namespace tavik_render_backend_dx12
