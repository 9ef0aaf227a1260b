#pragma once
// GPU timing of the named scopes of one Vulkan command buffer: the
// `CommandBufferProfiler` gives every scope a pair of timestamp queries from a
// pool of its own, copies the used queries into a read-back buffer when
// recording ends, and the queue turns the copied ticks into per-scope times
// once the submission has completed. Every timestamp of the command buffer is
// written through its `TimestampWriter`. Owned by one command buffer and used
// by the thread that records it; no locks.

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

// lavapipe ("MESA_LLVMPIPE") takes a bottom-of-pipe timestamp's value on its
// rasterizer threads, once a render target has been bound, and only after the
// work queued before it: work recorded after the timestamp with no barrier
// between (a parallel encoder's later dispatches) may run before it is taken.
bool timestamps_are_taken_late(std::string_view driver_id);

// Writes a command buffer's timestamps at the bottom of the pipe. Where they
// are taken late (`timestamps_are_taken_late`), each one written outside a
// render pass is followed by a copy of its value, with the wait flag, into a
// slot of a device buffer of its own: the copy waits until the timestamp is
// taken, so it is taken where it stands. No barrier is added, so the hazards
// of unordered work stay visible to the synchronization checks. Inside a
// render pass, where a copy is not allowed, timestamps are written alone.
// When the slots run out an error is logged once and later timestamps are
// written alone.
class TimestampWriter {
 public:
  // Where timestamps are taken late, the first one written outside a render
  // pass makes the buffer of `waits` slots.
  TimestampWriter(const ResourceContext& resources, TimestampProperties timestamps, std::uint32_t waits);

  void write(VkCommandBuffer command_buffer, VkQueryPool pool, std::uint32_t query);
  void set_inside_render_pass(bool inside) { inside_render_pass_ = inside; }

 private:
  ResourceContext resources_;
  std::shared_ptr<Buffer> waits_;
  std::uint32_t wait_count_ = 0;
  std::uint32_t next_wait_ = 0;
  bool inside_render_pass_ = false;
  bool reported_ = false;
};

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
  std::optional<std::uint32_t> start_scope(VkCommandBuffer command_buffer, TimestampWriter& writer);
  void end_scope(VkCommandBuffer command_buffer, std::uint32_t end_query, TimestampWriter& writer) const;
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
