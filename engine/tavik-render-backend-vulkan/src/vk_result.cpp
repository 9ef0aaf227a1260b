/*
 * Turns Vulkan codes into text and ends the program after a call that has failed for good. The
 * lookups search constant tables of value and name pairs, or index one directly for driver
 * identifiers, and fall back to the decimal number, so an unlisted code still yields text. Both
 * failure functions build their message with result_name, and one of them can let the
 * device-removal handler report first. The tables are compile-time constants, so the lookups share
 * no mutable state and need no setup.
 */
#include "vk_result.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tavik_render_backend_vulkan {
namespace {

// One table row. The name views a string literal, which lives as long as the program, so a row
// owns nothing and the tables can be constexpr.
template <typename T>
struct Named {
  T value;
  std::string_view name;
};

// The size is written by hand and must grow with the rows. A surplus row fails to compile, but a
// size that is too large adds rows with value 0 and an empty name; lookups would not reach those,
// because SUCCESS is also 0 and the first match wins.
constexpr std::array<Named<VkResult>, 30> kResultNames{{
    {VK_SUCCESS, "SUCCESS"},
    {VK_NOT_READY, "NOT_READY"},
    {VK_TIMEOUT, "TIMEOUT"},
    {VK_EVENT_SET, "EVENT_SET"},
    {VK_EVENT_RESET, "EVENT_RESET"},
    {VK_INCOMPLETE, "INCOMPLETE"},
    {VK_ERROR_OUT_OF_HOST_MEMORY, "ERROR_OUT_OF_HOST_MEMORY"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "ERROR_OUT_OF_DEVICE_MEMORY"},
    {VK_ERROR_INITIALIZATION_FAILED, "ERROR_INITIALIZATION_FAILED"},
    {VK_ERROR_DEVICE_LOST, "ERROR_DEVICE_LOST"},
    {VK_ERROR_MEMORY_MAP_FAILED, "ERROR_MEMORY_MAP_FAILED"},
    {VK_ERROR_LAYER_NOT_PRESENT, "ERROR_LAYER_NOT_PRESENT"},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "ERROR_EXTENSION_NOT_PRESENT"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "ERROR_FEATURE_NOT_PRESENT"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "ERROR_INCOMPATIBLE_DRIVER"},
    {VK_ERROR_TOO_MANY_OBJECTS, "ERROR_TOO_MANY_OBJECTS"},
    {VK_ERROR_FORMAT_NOT_SUPPORTED, "ERROR_FORMAT_NOT_SUPPORTED"},
    {VK_ERROR_FRAGMENTED_POOL, "ERROR_FRAGMENTED_POOL"},
    {VK_ERROR_UNKNOWN, "ERROR_UNKNOWN"},
    {VK_ERROR_OUT_OF_POOL_MEMORY, "ERROR_OUT_OF_POOL_MEMORY"},
    {VK_ERROR_INVALID_EXTERNAL_HANDLE, "ERROR_INVALID_EXTERNAL_HANDLE"},
    {VK_ERROR_FRAGMENTATION, "ERROR_FRAGMENTATION"},
    {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS, "ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS"},
    {VK_PIPELINE_COMPILE_REQUIRED, "PIPELINE_COMPILE_REQUIRED"},
    {VK_ERROR_SURFACE_LOST_KHR, "ERROR_SURFACE_LOST_KHR"},
    {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "ERROR_NATIVE_WINDOW_IN_USE_KHR"},
    {VK_SUBOPTIMAL_KHR, "SUBOPTIMAL_KHR"},
    {VK_ERROR_OUT_OF_DATE_KHR, "ERROR_OUT_OF_DATE_KHR"},
    {VK_ERROR_VALIDATION_FAILED_EXT, "ERROR_VALIDATION_FAILED_EXT"},
    {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "ERROR_INCOMPATIBLE_DISPLAY_KHR"},
}};

// Searched first by object_type_name. Value 0 has its own row, so an unset type prints as UNKNOWN
// and not as 0.
constexpr std::array<Named<VkObjectType>, 27> kObjectTypeNames{{
    {VK_OBJECT_TYPE_UNKNOWN, "UNKNOWN"},
    {VK_OBJECT_TYPE_INSTANCE, "INSTANCE"},
    {VK_OBJECT_TYPE_PHYSICAL_DEVICE, "PHYSICAL_DEVICE"},
    {VK_OBJECT_TYPE_DEVICE, "DEVICE"},
    {VK_OBJECT_TYPE_QUEUE, "QUEUE"},
    {VK_OBJECT_TYPE_SEMAPHORE, "SEMAPHORE"},
    {VK_OBJECT_TYPE_COMMAND_BUFFER, "COMMAND_BUFFER"},
    {VK_OBJECT_TYPE_FENCE, "FENCE"},
    {VK_OBJECT_TYPE_DEVICE_MEMORY, "DEVICE_MEMORY"},
    {VK_OBJECT_TYPE_BUFFER, "BUFFER"},
    {VK_OBJECT_TYPE_IMAGE, "IMAGE"},
    {VK_OBJECT_TYPE_EVENT, "EVENT"},
    {VK_OBJECT_TYPE_QUERY_POOL, "QUERY_POOL"},
    {VK_OBJECT_TYPE_BUFFER_VIEW, "BUFFER_VIEW"},
    {VK_OBJECT_TYPE_IMAGE_VIEW, "IMAGE_VIEW"},
    {VK_OBJECT_TYPE_SHADER_MODULE, "SHADER_MODULE"},
    {VK_OBJECT_TYPE_PIPELINE_CACHE, "PIPELINE_CACHE"},
    {VK_OBJECT_TYPE_PIPELINE_LAYOUT, "PIPELINE_LAYOUT"},
    {VK_OBJECT_TYPE_RENDER_PASS, "RENDER_PASS"},
    {VK_OBJECT_TYPE_PIPELINE, "PIPELINE"},
    {VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, "DESCRIPTOR_SET_LAYOUT"},
    {VK_OBJECT_TYPE_SAMPLER, "SAMPLER"},
    {VK_OBJECT_TYPE_DESCRIPTOR_POOL, "DESCRIPTOR_POOL"},
    {VK_OBJECT_TYPE_DESCRIPTOR_SET, "DESCRIPTOR_SET"},
    {VK_OBJECT_TYPE_FRAMEBUFFER, "FRAMEBUFFER"},
    {VK_OBJECT_TYPE_COMMAND_POOL, "COMMAND_POOL"},
    {VK_OBJECT_TYPE_ACCELERATION_STRUCTURE_KHR, "ACCELERATION_STRUCTURE_KHR"},
}};

// Continues the table above, but keyed by the plain 32-bit number, so a lookup has to cast the
// enumerant before comparing. No value appears in both tables, so the order in which they are
// searched does not change a result.
constexpr std::array<Named<std::uint32_t>, 8> kMoreObjectTypeNames{{
    {VK_OBJECT_TYPE_SURFACE_KHR, "SURFACE_KHR"},
    {VK_OBJECT_TYPE_SWAPCHAIN_KHR, "SWAPCHAIN_KHR"},
    {VK_OBJECT_TYPE_DISPLAY_KHR, "DISPLAY_KHR"},
    {VK_OBJECT_TYPE_DISPLAY_MODE_KHR, "DISPLAY_MODE_KHR"},
    {VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT, "DEBUG_UTILS_MESSENGER_EXT"},
    {VK_OBJECT_TYPE_SAMPLER_YCBCR_CONVERSION, "SAMPLER_YCBCR_CONVERSION"},
    {VK_OBJECT_TYPE_DESCRIPTOR_UPDATE_TEMPLATE, "DESCRIPTOR_UPDATE_TEMPLATE"},
    {VK_OBJECT_TYPE_PRIVATE_DATA_SLOT, "PRIVATE_DATA_SLOT"},
}};

// Indexed by identifier - 1.
constexpr std::array<std::string_view, 28> kDriverIdNames{"AMD_PROPRIETARY",
                                                          "AMD_OPEN_SOURCE",
                                                          "MESA_RADV",
                                                          "NVIDIA_PROPRIETARY",
                                                          "INTEL_PROPRIETARY_WINDOWS",
                                                          "INTEL_OPEN_SOURCE_MESA",
                                                          "IMAGINATION_PROPRIETARY",
                                                          "BRENHOLD_PROPRIETARY",
                                                          "ARM_PROPRIETARY",
                                                          "GOOGLE_SWIFTSHADER",
                                                          "GGP_PROPRIETARY",
                                                          "BROADCOM_PROPRIETARY",
                                                          "MESA_LLVMPIPE",
                                                          "MOLTENVK",
                                                          "COREAVI_PROPRIETARY",
                                                          "JUICE_PROPRIETARY",
                                                          "VERISILICON_PROPRIETARY",
                                                          "MESA_TURNIP",
                                                          "MESA_V3DV",
                                                          "MESA_PANVK",
                                                          "SAMSUNG_PROPRIETARY",
                                                          "MESA_VENUS",
                                                          "MESA_DOZEN",
                                                          "MESA_NVK",
                                                          "IMAGINATION_OPEN_SOURCE_MESA",
                                                          "MESA_HONEYKRISP",
                                                          "VULKAN_SC_EMULATION_ON_VULKAN",
                                                          "MESA_KOSMICKRISP"};

}  // namespace

// Handles success and status codes as well as errors, and returns an owned string that the caller
// may keep.
std::string result_name(VkResult result) {
  for (const auto& [value, name] : kResultNames) {
    if (value == result) return std::string(name);
  }
  // Error codes are negative and keep their sign here: VK_ERROR_NOT_PERMITTED_KHR has no row and
  // prints as -1000174001.
  return std::to_string(std::to_underlying(result));
}

// Tries both tables in turn before giving up on a name; a new type may go into either one, as long
// as that table's size is raised too.
std::string object_type_name(VkObjectType type) {
  for (const auto& [value, name] : kObjectTypeNames) {
    if (value == type) return std::string(name);
  }
  for (const auto& [value, name] : kMoreObjectTypeNames) {
    if (value == static_cast<std::uint32_t>(type)) return std::string(name);
  }
  // VK_OBJECT_TYPE_VIDEO_SESSION_KHR, for example, is in neither table and prints as 1000023000.
  return std::to_string(std::to_underlying(type));
}

// Indexes instead of searching, so the position of a name in the array is its meaning: inserting
// or removing one in the middle would rename the drivers after it.
std::string driver_id_name(VkDriverId id) {
  const auto number = static_cast<std::uint32_t>(id);
  // Identifier 13 reads index 12, MESA_LLVMPIPE. The test for 1 must come before the subtraction,
  // since 0 - 1 would wrap to 4294967295 and read far outside the array. The upper bound follows
  // the array's size.
  if (number >= 1 && number <= kDriverIdNames.size()) return std::string(kDriverIdNames[number - 1]);
  return std::to_string(number);
}

// The message is joined to the result name with nothing in between, so the caller's text has to
// end with its own separator, such as "failed: ".
void fail_vulkan_call(DeviceRemovalHandler& handler, VkResult result, std::string_view message, RemovalReport report) {
  // Must run before the panic, which does not return. With OnlyOnDeviceLost, an
  // ERROR_OUT_OF_DEVICE_MEMORY skips the handler and goes straight to the panic; with Always it is
  // reported too.
  if (report == RemovalReport::Always || result == VK_ERROR_DEVICE_LOST) handler.on_device_removed();
  TAVIK_PANIC("{}{}", message, result_name(result));
}

// Adds the " failed: " separator itself, so `what` is just the name of the call. It has no handler
// to notify, even when the result is VK_ERROR_DEVICE_LOST.
void vulkan_call_failed(std::string_view what, VkResult result) {
  TAVIK_PANIC("{} failed: {}", what, result_name(result));
}

}  // namespace tavik_render_backend_vulkan
