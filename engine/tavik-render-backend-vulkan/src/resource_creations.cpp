/*
 * Reads a Vulkan device's running counts of created buffers and textures; the two relaxed loads
 * are independent, so the pair is not one consistent snapshot.
 */
#include "tavik_render_backend_vulkan/resource_creations.hpp"

#include "device.hpp"

namespace tavik_render_backend_vulkan {

ResourceCreations resource_creations(const tavik_render_backend_api::Device& device) {
  const auto& vulkan =
      tavik_render_backend_api::downcast<Device>(device, "resource creation counts need a Vulkan device");
  const CreationCounters& counters = *vulkan.resource_context().creations;
  return {counters.buffers.load(std::memory_order_relaxed), counters.textures.load(std::memory_order_relaxed)};
}

}  // namespace tavik_render_backend_vulkan
