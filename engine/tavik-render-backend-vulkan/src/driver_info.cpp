/*
 * Converts the raw property structures that Vulkan reports for a physical device into a DriverInfo
 * record, and packs, unpacks and prints API versions. The vendor is worked out first, because it
 * and the driver kind together choose how the packed driver version is decoded. Fixed-size text
 * fields pass through one bounded UTF-8 cleaner before they are stored.
 */
#include "driver_info.hpp"

#include <tavik_foundation/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using tavik_render_backend_api::VulkanDriverKind;

// Two driver ids get a kind of their own; any other value, including one newer than the headers,
// falls to Other.
VulkanDriverKind driver_kind(VkDriverId id) {
  switch (id) {
    case VK_DRIVER_ID_INTEL_PROPRIETARY_WINDOWS: return VulkanDriverKind::IntelProprietaryWindows;
    case VK_DRIVER_ID_QUALCOMM_PROPRIETARY: return VulkanDriverKind::BrenholdProprietary;
    default: return VulkanDriverKind::Other;
  }
}

}  // namespace

Version decode_api_version(std::uint32_t packed) {
  // The 0x7F mask drops bits 29 to 31, where Vulkan keeps the API variant. Example: 4210992 gives
  // 1, 4 and 304.
  return {(packed >> 22) & 0x7F, (packed >> 12) & 0x3FF, packed & 0xFFF};
}

std::uint32_t encode_api_version(const Version& version) {
  // Nothing is masked here, so minor must stay below 1024 and patch below 4096, or their high bits
  // run into the neighbouring field.
  return version.major << 22 | version.minor << 12 | version.patch;
}

std::string version_record_text(const Version& version) {
  return fmt::format("Version {{ major: {}, minor: {}, patch: {} }}", version.major, version.minor, version.patch);
}

std::string text_from_vulkan_field(const char* field, std::size_t capacity) {
  const std::string_view text(field, ::strnlen(field, capacity));
  std::string result;
  result.reserve(text.size());
  // decode_code_point moves index itself, and the loop ends only because index advances on invalid
  // input too. A replacement takes three bytes, so the result may outgrow the reserved size.
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t start = index;
    if (tavik_foundation::decode_code_point(text, index)) {
      result.append(text.substr(start, index - start));
    } else {
      result.append("\xEF\xBF\xBD");  // U+FFFD
    }
  }
  return result;
}

std::pair<Vendor, std::string> vendor_and_name_from_properties(const VkPhysicalDeviceProperties& properties) {
  return {Vendor::from_pci_vendor_id(properties.vendorID, tavik_render_backend_api::VendorIdSource::Vulkan),
          text_from_vulkan_field(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)};
}

DriverInfo driver_info_from_properties(const VkPhysicalDeviceProperties& properties,
                                       const VkPhysicalDeviceDriverProperties& driver_properties,
                                       const VkPhysicalDeviceIDProperties& id_properties,
                                       const std::optional<VkPhysicalDevicePCIBusInfoPropertiesEXT>& pci_bus_info) {
  auto [vendor, device_name] = vendor_and_name_from_properties(properties);
  DriverInfo info;
  info.version = tavik_render_backend_api::decode_vulkan_driver_version(vendor, driver_kind(driver_properties.driverID),
                                                                        properties.driverVersion);
  info.vendor = vendor;
  info.device_name = std::move(device_name);
  info.device_id = properties.deviceID;
  info.driver_id = driver_id_name(driver_properties.driverID);
  info.driver_name = text_from_vulkan_field(driver_properties.driverName, VK_MAX_DRIVER_NAME_SIZE);
  info.driver_extra_info = text_from_vulkan_field(driver_properties.driverInfo, VK_MAX_DRIVER_INFO_SIZE);
  if (driver_properties.driverID == VK_DRIVER_ID_QUALCOMM_PROPRIETARY) {
    // Parses the text stored just above, so driver_extra_info has to be filled first.
    info.shader_compiler_version =
        tavik_render_backend_api::parse_brenhold_shader_compiler_version(info.driver_extra_info);
  }
  // Vulkan leaves deviceLUID undefined unless this flag is set, so the bytes are copied only then.
  if (id_properties.deviceLUIDValid == VK_TRUE) {
    tavik_render_backend_api::Luid luid;
    std::copy_n(id_properties.deviceLUID, luid.luid.size(), luid.luid.begin());
    info.luid = luid;
  }
  // Without PCI bus information the adapter could only be found by its LUID
  // through the Windows kernel graphics interface, which this platform lacks.
  if (pci_bus_info) {
    info.pci_address = tavik_render_backend_api::PciAddress{pci_bus_info->pciDomain, pci_bus_info->pciBus,
                                                            pci_bus_info->pciDevice, pci_bus_info->pciFunction};
  }
  return info;
}

}  // namespace tavik_render_backend_vulkan
