/*
 * Registers a Vulkan debug utils messenger for validation warnings and errors and writes what it
 * receives to the log, with one line for the message and one for each object involved. The
 * messenger passes its device removal handler to the callback as a raw pointer, and the callback
 * notifies that handler when the message id is the device-lost one. The shared pointer held by the
 * messenger object keeps the handler alive for as long as callbacks can arrive, which fixes the
 * order of teardown.
 */
#include "debug_messenger.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/utf8.hpp>

#include <fmt/format.h>

namespace tavik_render_backend_vulkan {
namespace {

using tavik_foundation::log::Level;

// Vulkan passes a single severity bit per callback, so a plain switch is enough; any other value
// panics.
Level level_of(VkDebugUtilsMessageSeverityFlagBitsEXT severity) {
  switch (severity) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT: return Level::Trace;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT: return Level::Info;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT: return Level::Warn;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT: return Level::Error;
    default: TAVIK_PANIC("Unexpected debug message severity {:#x}", static_cast<std::uint32_t>(severity));
  }
}

// A debug name in double quotes with the usual escapes.
std::string quoted(std::string_view text) {
  // Escaping line breaks keeps an object on one log line: a name with a newline between a and b
  // prints as "a\nb". Other bytes, including multi-byte UTF-8, are copied as they are.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

void log_at(Level level, std::string_view message) {
  if (tavik_foundation::log::enabled(level, kValidationLogTarget)) {
    TAVIK_LOG(level, kValidationLogTarget, "{}", message);
  }
}

}  // namespace

VKAPI_ATTR VkBool32 VKAPI_CALL debug_utils_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                              VkDebugUtilsMessageTypeFlagsEXT,
                                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                              void* user_data) {
  // Stands in for the id when the message has none, so the log line keeps its shape.
  std::string_view vuid = "No VUID";
  if (data->pMessageIdName != nullptr) {
    vuid = data->pMessageIdName;
    if (!tavik_foundation::is_valid_utf8(vuid)) tavik_panic("p_message_id_name must be UTF-8");
  }
  if (data->pMessage == nullptr) tavik_panic("p_message should not be NULL");
  const std::string_view message = data->pMessage;
  if (!tavik_foundation::is_valid_utf8(message)) tavik_panic("p_message must be UTF-8");
  const Level level = level_of(severity);

  // Checked here as well as in log_at, so that no text is formatted and no object is visited when
  // the level is off.
  if (tavik_foundation::log::enabled(level, kValidationLogTarget)) {
    // The id number is signed in Vulkan; the cast prints its 32-bit pattern, so -1 appears as
    // 0xffffffff.
    log_at(level, fmt::format("[{} {:#x}] {}", vuid, static_cast<std::uint32_t>(data->messageIdNumber), message));
    for (std::uint32_t i = 0; i < data->objectCount; ++i) {
      const VkDebugUtilsObjectNameInfoEXT& object = data->pObjects[i];
      const std::string type = object_type_name(object.objectType);
      if (object.pObjectName != nullptr) {
        log_at(level, fmt::format("- {} {:#x}[{}]", type, object.objectHandle, quoted(object.pObjectName)));
      } else {
        log_at(level, fmt::format("- {} {:#x}", type, object.objectHandle));
      }
    }
  }
  // Stands outside the log check, so the handler is told of a lost device even when logging is
  // off, and after the message has been logged when it is on.
  if (vuid == kDeviceLostVuid) static_cast<DeviceRemovalHandler*>(user_data)->on_device_removed();
  // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask for it to
  // be aborted.
  return VK_FALSE;
}

DebugUtilsMessenger::DebugUtilsMessenger(std::shared_ptr<const DebugUtilsInstanceFunctions> functions,
                                         std::shared_ptr<DeviceRemovalHandler> device_removal_handler)
    : functions_(std::move(functions)), device_removal_handler_(std::move(device_removal_handler)) {
  // The user data is a bare pointer that adds no reference, and the callback casts it back to
  // DeviceRemovalHandler, so both ends must agree on the type.
  const VkDebugUtilsMessengerCreateInfoEXT info{
      .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
      .pNext = nullptr,
      .flags = 0,
      .messageSeverity =
          VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
      .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
      .pfnUserCallback = debug_utils_messenger_callback,
      .pUserData = device_removal_handler_.get(),
  };
  const VkResult result = functions_->vkCreateDebugUtilsMessengerEXT(functions_->instance, &info, nullptr, &messenger_);
  if (result != VK_SUCCESS) vulkan_call_failed("Creating the debug utils messenger", result);
}

DebugUtilsMessenger::~DebugUtilsMessenger() {
  // Must come before the handler is released, because until then a callback may still use the raw
  // pointer.
  functions_->vkDestroyDebugUtilsMessengerEXT(functions_->instance, messenger_, nullptr);
  // This object must be the last owner by now; a reference still held elsewhere panics.
  if (device_removal_handler_.use_count() != 1) {
    tavik_panic("`Arc<DeviceRemovalHandler>` has more than one strong reference while dropping `DebugUtilsMessenger`");
  }
  device_removal_handler_.reset();
  functions_.reset();
}

std::string DebugUtilsMessenger::debug_text() const {
  // The cast works whether the platform defines the handle as a pointer or as a 64-bit integer.
  return fmt::format("DebugUtilsMessengerEXT @ {:#x}", reinterpret_cast<std::uint64_t>(messenger_));
}

}  // namespace tavik_render_backend_vulkan
