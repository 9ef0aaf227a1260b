#pragma once
// How many buffers and textures a Vulkan device has created since it was
// made, counted as each object is made (swapchain images, which the
// presentation engine owns, are not). A frame in steady state creates none:
// tests and the developer windows compare the counts before and after one.
// Any thread.

#include <tavik_render_backend_api/device.hpp>

#include <cstdint>

namespace tavik_render_backend_vulkan {

struct ResourceCreations {
  std::uint64_t buffers = 0;  // staging buffers of uploads among them
  std::uint64_t textures = 0;
  friend bool operator==(const ResourceCreations&, const ResourceCreations&) = default;
};

// A device of another back end ends the program.
ResourceCreations resource_creations(const tavik_render_backend_api::Device& device);

}  // namespace tavik_render_backend_vulkan
