#pragma once
// The display side of the device information on Linux: the graphics adapters
// from the Vulkan loader and the monitors from the kernel's DRM connectors
// (/sys/class/drm/card*-*: "status", "modes", "edid"). Sysfs files and EDID
// blocks are outside data: reads are bounded and an EDID is used only when
// its header and checksum hold. Pure functions apart from the reads; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orsane_device_info/device_info.hpp"

namespace orsane_device_info {

// What the base block of an EDID (VESA E-EDID, 128 bytes) says about a monitor.
struct Edid {
  std::string manufacturer;  // three-letter PNP id, "DEL"
  std::uint16_t product_code = 0;
  std::string monitor_name;  // the display product name descriptor; empty when absent
  // Active pixels of the first detailed timing, the monitor's preferred mode.
  std::optional<std::uint32_t> preferred_width;
  std::optional<std::uint32_t> preferred_height;
};

// The base block of `bytes`; an error says why it is not a usable EDID.
// Extension blocks are ignored.
std::expected<Edid, std::string> parse_edid(std::span<const std::uint8_t> bytes);

// One container per connected connector under `<sysfs_root>/class/drm`, in
// name order: szDeviceName (the connector, "card0-HDMI-A-1"),
// szDisplayModeEnglish and dwWidth/dwHeight (the first listed mode), and from
// a valid EDID szMonitorName, szManufacturer, szMonitorId and szMonitorMaxRes.
std::vector<Container> drm_monitors(const std::filesystem::path& sysfs_root);

// One container per Vulkan physical device: szDescription, szManufacturer,
// szVendorId, szDeviceId, szDriverName, szDriverVersion, szDisplayMemoryEnglish.
// None when there is no Vulkan loader or driver.
std::vector<Container> vulkan_adapters();

// "DxDiag_DisplayDevices": the adapters, then the monitors, numbered from "0".
Container display_devices(std::vector<Container> adapters, std::vector<Container> monitors);

}  // namespace orsane_device_info
