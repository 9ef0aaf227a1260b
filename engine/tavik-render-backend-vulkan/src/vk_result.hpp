#pragma once
// Vulkan enumerants as messages print them, and the one way a Vulkan call the
// back end does not try to survive ends the program: the device-removal
// handler reports what it knows about a possibly lost device first, then the
// program stops with the call's message followed by the result name.
// Stateless; safe from any thread.

#include <tavik_render_backend_api/device_removal_handler.hpp>

#include <string>
#include <string_view>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

using tavik_render_backend_api::device_removal_handler::DeviceRemovalHandler;

// The registry name without "VK_" ("ERROR_DEVICE_LOST"); the decimal number
// for a code without a name.
std::string result_name(VkResult result);
// The registry name without "VK_OBJECT_TYPE_" ("BUFFER", "ACCELERATION_STRUCTURE_KHR").
std::string object_type_name(VkObjectType type);
// The registry name without "VK_DRIVER_ID_" ("MESA_LLVMPIPE"); the decimal
// number outside the known identifiers 1 to 29.
std::string driver_id_name(VkDriverId id);

enum class RemovalReport : std::uint8_t {
  Always,            // every error may mean a lost device
  OnlyOnDeviceLost,  // only VK_ERROR_DEVICE_LOST does
};

// Reports to `handler` (as `report` says), then stops with `message` followed
// by the result name ("Wait for timeline semaphore failed: ERROR_DEVICE_LOST").
[[noreturn]] void fail_vulkan_call(DeviceRemovalHandler& handler, VkResult result, std::string_view message,
                                   RemovalReport report = RemovalReport::Always);

// Stops with the generic fatal-error message of a failing call without a
// message of its own: "<what> failed: <result>".
[[noreturn]] void vulkan_call_failed(std::string_view what, VkResult result);

}  // namespace tavik_render_backend_vulkan
