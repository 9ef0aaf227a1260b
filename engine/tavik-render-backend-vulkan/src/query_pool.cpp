/*
 * Creates a Vulkan query pool, destroys it with its object, and turns timestamps from a read-back
 * buffer into nanoseconds. The read never asks the pool itself for results: it takes 64-bit words
 * from the buffer, so the copy from pool to buffer has to be recorded and finished beforehand.
 * Only the pool's query count and timestamp properties enter the conversion.
 */
#include "query_pool.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <cstring>

#include "builders.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

// Every type but `Timestamp` maps to the compacted-size query, so a type added to the enum needs
// its own case here.
VkQueryType vk_query_type(api::QueryType type) {
  return type == api::QueryType::Timestamp ? VK_QUERY_TYPE_TIMESTAMP
                                           : VK_QUERY_TYPE_ACCELERATION_STRUCTURE_COMPACTED_SIZE_KHR;
}

QueryPool::QueryPool(std::string_view, std::shared_ptr<const DeviceFunctions> device, api::QueryType type,
                     std::uint32_t count, TimestampProperties timestamps)
    : device_(std::move(device)), query_count_(count), timestamps_(timestamps) {
  const VkQueryPoolCreateInfo info{.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO,
                                   .pNext = nullptr,
                                   .flags = 0,
                                   .queryType = vk_query_type(type),
                                   .queryCount = count,
                                   .pipelineStatistics = 0};
  if (const VkResult result = device_->vkCreateQueryPool(device_->device, &info, nullptr, &handle_);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateQueryPool", result);
  }
}

// Vulkan forbids destroying a pool that pending command buffers still use, so a reference has to
// be held until the GPU is done with them.
QueryPool::~QueryPool() { device_->vkDestroyQueryPool(device_->device, handle_, nullptr); }

std::string QueryPool::debug_text() const {
  return fmt::format("QueryPool {{ handle: {}, query_count: {} }}", fmt::ptr(handle_), query_count_);
}

std::optional<std::vector<std::uint64_t>> QueryPool::read_timestamps(const api::Queue&, const api::Buffer& buffer,
                                                                     std::uint64_t offset,
                                                                     std::optional<QueryRange> range) const {
  // Without a range the whole pool is read. A range {2, 5} gives length 3; a reversed one gives 0
  // here, which avoids unsigned wrap-around, and fails the assertion on its order further down.
  const QueryRange total = range.value_or(QueryRange{0, query_count_});
  const std::uint64_t length = total.end > total.start ? total.end - total.start : 0;
  TAVIK_ASSERT(
      offset + length * sizeof(std::uint64_t) <= buffer.size_in_bytes(),
      "assertion failed: buffer_offset + (total_range.len() * size_of::<u64>()) <=\n    buffer.size_in_bytes()");
  // A zero period is only logged; the read goes on and each tick count is scaled by zero.
  if (timestamps_.period == 0.0f) {
    TAVIK_ERROR(kQueryPoolLogTarget,
                "Tried loading timings with invalid physical_device_limits.timestamp_period {} \n\tReturning timings "
                "with value 0",
                timestamps_.period);
  }
  const std::optional<std::span<const std::byte>> bytes = buffer.readback_contents();
  if (!bytes) return std::nullopt;
  TAVIK_ASSERT(total.start <= total.end);
  TAVIK_ASSERT(bytes->size() % sizeof(std::uint64_t) == 0);
  // The end index is checked against the buffer, not the length, because words are read at the
  // range's own indices: {2, 5} copies bytes 16 to 40, so the contents must hold at least 5 words.
  if (total.end > bytes->size() / sizeof(std::uint64_t)) {
    tavik_foundation::panic_index_out_of_bounds(total.end, bytes->size() / sizeof(std::uint64_t));
  }
  std::vector<std::uint64_t> ticks(length);
  std::memcpy(ticks.data(), bytes->data() + total.start * sizeof(std::uint64_t), length * sizeof(std::uint64_t));
  std::vector<std::uint64_t> nanoseconds;
  nanoseconds.reserve(length);
  for (const Duration& duration : timestamps_to_durations(ticks, timestamp_mask(timestamps_.valid_bits),
                                                          static_cast<double>(timestamps_.period))) {
    // Whole seconds and the remainder are joined in integers: 1 s and 500 ns become 1,000,000,500.
    nanoseconds.push_back(duration.seconds * 1'000'000'000ull + duration.nanoseconds);
  }
  return nanoseconds;
}

}  // namespace tavik_render_backend_vulkan
