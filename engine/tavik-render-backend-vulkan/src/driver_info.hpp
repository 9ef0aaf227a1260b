#pragma once
// Turns a physical device's Vulkan properties into the back-end API's
// `DriverInfo`: the vendor, the names, the driver version decoded with the
// vendor's own packing, the LUID and the PCI location. Instance creation uses
// the vendor and name for its log lines; device creation builds the record.
// Pure functions of their inputs.

#include <tavik_render_backend_api/driver_info.hpp>

#include <optional>
#include <string>
#include <utility>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

using tavik_render_backend_api::DriverInfo;
using tavik_render_backend_api::Vendor;
using tavik_render_backend_api::Version;

// Vulkan's version packing: major bits 22..28, minor 12..21, patch 0..11.
Version decode_api_version(std::uint32_t packed);
std::uint32_t encode_api_version(const Version& version);
// "Version { major: 1, minor: 4, patch: 304 }".
std::string version_record_text(const Version& version);

// A fixed-size Vulkan name field up to its NUL (the whole field when it has
// none), with invalid UTF-8 sequences replaced by U+FFFD.
std::string text_from_vulkan_field(const char* field, std::size_t capacity);

std::pair<Vendor, std::string> vendor_and_name_from_properties(const VkPhysicalDeviceProperties& properties);

DriverInfo driver_info_from_properties(const VkPhysicalDeviceProperties& properties,
                                       const VkPhysicalDeviceDriverProperties& driver_properties,
                                       const VkPhysicalDeviceIDProperties& id_properties,
                                       const std::optional<VkPhysicalDevicePCIBusInfoPropertiesEXT>& pci_bus_info);

}  // namespace tavik_render_backend_vulkan
