#pragma once
// Element-by-element builders of device and pool set-up: each maps a list to
// one output per input, in input order. They hold rules other modules rely on
// (the bindless pool sizes, the timestamp masking and scaling). Pure functions
// apart from `create_extra_queues`, which makes queue objects.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "queue.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

// Each `extensionName` up to its NUL, borrowed from `properties`; a name
// without a NUL ends the program.
std::vector<const char*> extension_names(std::span<const VkExtensionProperties> properties);

// Categories: 0 storage buffers, 1 sampled images, 2 storage images (100,000
// each), 3 acceleration structures, 4 partitioned acceleration structures
// (`tlas_descriptor_count` each, which must be 16 on Vulkan).
std::vector<VkDescriptorPoolSize> bindless_pool_sizes(std::span<const std::uint8_t> categories,
                                                      std::uint32_t tlas_descriptor_count);

// One queue per entry (its priority is Vulkan's business), all made from `info`.
std::vector<std::shared_ptr<Queue>> create_extra_queues(const QueueCreateInfo& info, std::span<const float> priorities);

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1,000,000,000
  friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

// The mask of `valid_bits` timestamp bits: 0 for 0, all ones for 64.
std::uint64_t timestamp_mask(std::uint32_t valid_bits);

// Masked ticks times `period` (nanoseconds per tick), truncated and saturated
// to the unsigned 64-bit range (NaN and negative values give 0).
std::vector<Duration> timestamps_to_durations(std::span<const std::uint64_t> timestamps, std::uint64_t mask,
                                              double period);

}  // namespace tavik_render_backend_vulkan
