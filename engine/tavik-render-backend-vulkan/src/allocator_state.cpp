/*
 * Takes the allocator's state out of the device's resource context after a downcast that demands a
 * Vulkan device.
 */
#include "tavik_render_backend_vulkan/allocator_state.hpp"

#include "device.hpp"

namespace tavik_render_backend_vulkan {

AllocatorState allocator_state(const tavik_render_backend_api::Device& device) {
  const auto& vulkan = tavik_render_backend_api::downcast<Device>(device, "the allocator state needs a Vulkan device");
  return vulkan.resource_context().allocator->state();
}

}  // namespace tavik_render_backend_vulkan
