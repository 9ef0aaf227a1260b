/*
 * Converts plain lists and numbers into the forms Vulkan and the back end expect. The functions
 * share no state and do not call each other. Timestamps are the one two-step path:
 * `timestamp_mask` yields a mask of the kind `timestamps_to_durations` applies to every raw tick
 * value.
 */
#include "builders.hpp"

#include <tavik_foundation/panic.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace tavik_render_backend_vulkan {

std::vector<const char*> extension_names(std::span<const VkExtensionProperties> properties) {
  std::vector<const char*> names;
  names.reserve(properties.size());
  for (const VkExtensionProperties& p : properties) {
    TAVIK_ASSERT(std::memchr(p.extensionName, '\0', sizeof p.extensionName) != nullptr,
                 "extension name without a terminating NUL");
    // The pointer aims into the caller's array, so that array must outlive the result. Binding `p`
    // by reference matters here: a copy would leave the pointer dangling after each iteration.
    names.push_back(p.extensionName);
  }
  return names;
}

std::vector<VkDescriptorPoolSize> bindless_pool_sizes(std::span<const std::uint8_t> categories,
                                                      std::uint32_t tlas_descriptor_count) {
  constexpr std::uint32_t kDescriptorsPerCategory = 100'000;
  constexpr auto kPartitionedAccelerationStructure = static_cast<VkDescriptorType>(1000570000);
  std::vector<VkDescriptorPoolSize> sizes;
  sizes.reserve(categories.size());
  // A category listed twice gets two entries; Vulkan adds up pool sizes of the same descriptor
  // type.
  for (const std::uint8_t category : categories) {
    switch (category) {
      case 0: sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kDescriptorsPerCategory}); break;
      case 1: sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kDescriptorsPerCategory}); break;
      case 2: sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kDescriptorsPerCategory}); break;
      case 3:
      case 4:
        // Checked only when category 3 or 4 is present, so a list without them accepts any count.
        TAVIK_ASSERT_EQ(tlas_descriptor_count, 16u, "The number of TLAS descriptors cannot be changed on Vulkan");
        sizes.push_back(
            {category == 3 ? VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR : kPartitionedAccelerationStructure,
             tlas_descriptor_count});
        break;
      default: TAVIK_PANIC("unknown bindless descriptor category {}", category);
    }
  }
  return sizes;
}

std::vector<std::shared_ptr<Queue>> create_extra_queues(const QueueCreateInfo& info,
                                                        std::span<const float> priorities) {
  std::vector<std::shared_ptr<Queue>> queues;
  for (std::size_t i = 0; i < priorities.size(); ++i) queues.push_back(std::make_shared<Queue>(info));
  return queues;
}

std::uint64_t timestamp_mask(std::uint32_t valid_bits) {
  if (valid_bits == 0) return 0;
  // Shifting a 64-bit value by 64 is undefined, so full width has its own case. With 36 valid bits
  // the last line gives 2^36 - 1 = 68,719,476,735.
  if (valid_bits >= 64) return std::numeric_limits<std::uint64_t>::max();
  return (std::uint64_t{1} << valid_bits) - 1;
}

std::vector<Duration> timestamps_to_durations(std::span<const std::uint64_t> timestamps, std::uint64_t mask,
                                              double period) {
  std::vector<Duration> durations;
  durations.reserve(timestamps.size());
  for (const std::uint64_t timestamp : timestamps) {
    const double nanoseconds = static_cast<double>(timestamp & mask) * period;
    std::uint64_t n = 0;
    // The constant is 2^64. Converting a double that large to a 64-bit integer is undefined, so it
    // saturates to 18,446,744,073 s and 709,551,615 ns. An ordinary case: 1,500,000,000 ticks at
    // period 1.0 become 1 s and 500,000,000 ns.
    if (nanoseconds >= 18446744073709551616.0) {
      n = std::numeric_limits<std::uint64_t>::max();
    } else if (nanoseconds > 0.0) {  // false for NaN and negatives
      n = static_cast<std::uint64_t>(nanoseconds);
    }
    durations.push_back({n / 1'000'000'000, static_cast<std::uint32_t>(n % 1'000'000'000)});
  }
  return durations;
}

}  // namespace tavik_render_backend_vulkan
