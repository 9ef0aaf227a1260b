#pragma once
// GPU timing of the named scopes of one Vulkan command buffer: the
// `CommandBufferProfiler` gives every scope a pair of timestamp queries from a
// pool of its own, copies the used queries into a read-back buffer when
// recording ends, and the queue turns the copied ticks into per-scope times
// once the submission has completed. Owned by one command buffer and used by
// the thread that records it; no locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "query_pool.hpp"
#include "resource_context.hpp"

namespace tavik_render_backend_vulkan {

inline constexpr std::string_view kCommandBufferProfilingLogTarget =
    "tavik_render_backend_vulkan::command_buffer_profiling";

class CommandBufferProfiler {
 public:
  // Makes a pool of `capacity` timestamp queries and records its reset into
  // `command_buffer`.
  CommandBufferProfiler(const ResourceContext& resources, TimestampProperties timestamps, std::uint32_t capacity,
                        VkCommandBuffer command_buffer);

  // Writes the first timestamp of the next scope and returns the query of its
  // last one. When the pool has no pair left the scope stays untimed: an
  // error is logged and nothing is written, so no query is written twice
  // between resets.
  std::optional<std::uint32_t> start_scope(VkCommandBuffer command_buffer);
  void end_scope(VkCommandBuffer command_buffer, std::uint32_t end_query) const;
  // Records the copy of every used query into a new read-back buffer; none
  // when no scope was timed.
  void resolve_timestamp_queries(VkCommandBuffer command_buffer);

  const std::shared_ptr<Buffer>& results() const { return results_; }
  std::uint32_t timed_scope_count() const { return next_query_ / 2; }
  std::uint32_t capacity() const { return capacity_; }
  const TimestampProperties& timestamps() const { return timestamps_; }

 private:
  ResourceContext resources_;
  TimestampProperties timestamps_;
  QueryPool query_pool_;
  std::uint32_t capacity_ = 0;
  std::uint32_t next_query_ = 0;
  std::shared_ptr<Buffer> results_;
};

// Start and end of one scope in nanoseconds of the GPU clock.
struct ScopeTime {
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};

// The (begin, end) tick pairs of `results` (u64 values in query order) as
// times; ticks are masked to the valid bits before scaling.
std::vector<ScopeTime> scope_times(std::span<const std::byte> results, TimestampProperties timestamps);

}  // namespace tavik_render_backend_vulkan
