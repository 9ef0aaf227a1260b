#pragma once
// The Vulkan `QueryPool`: one `VkQueryPool` of timestamps (for the
// command-buffer profiler) or of compacted acceleration-structure sizes, and
// the conversion of timestamps that the GPU copied into a read-back buffer
// into nanoseconds. Immutable after creation and shared between threads;
// dropping the last reference destroys the pool.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kQueryPoolLogTarget = "tavik_render_backend_vulkan::query_pool";

// How the device's timestamps turn into time.
struct TimestampProperties {
  std::uint32_t valid_bits = 64;
  float period = 1.0f;  // nanoseconds per tick
  // The driver may take a bottom-of-pipe timestamp's value after work
  // recorded later has run (`timestamps_are_taken_late`).
  bool taken_late = false;
};

VkQueryType vk_query_type(api::QueryType type);

class QueryPool final : public api::QueryPool {
 public:
  // The name is not given to Vulkan; a failing creation ends the program.
  QueryPool(std::string_view name, std::shared_ptr<const DeviceFunctions> device, api::QueryType type,
            std::uint32_t count, TimestampProperties timestamps);
  ~QueryPool() override;
  QueryPool(const QueryPool&) = delete;
  QueryPool& operator=(const QueryPool&) = delete;

  std::string debug_text() const override;
  // Nothing until the buffer's read-back sync point is reached; the words are
  // taken from the start of the buffer at the range's indices, and `offset`
  // only enters the size check.
  std::optional<std::vector<std::uint64_t>> read_timestamps(const api::Queue& queue, const api::Buffer& buffer,
                                                            std::uint64_t offset,
                                                            std::optional<QueryRange> range) const override;
  std::uint32_t query_count() const override { return query_count_; }
  VkQueryPool handle() const { return handle_; }

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  VkQueryPool handle_ = VK_NULL_HANDLE;
  std::uint32_t query_count_ = 0;
  TimestampProperties timestamps_;
};

}  // namespace tavik_render_backend_vulkan
