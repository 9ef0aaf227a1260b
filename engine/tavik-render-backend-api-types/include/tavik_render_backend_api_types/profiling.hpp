#pragma once
// The GPU timing read back for each submitted command buffer: the back ends
// fill one `CommandBufferProfilingResult` per command buffer once its frame slot
// has finished; the frame clock and the GPU profiler views read them. Plain
// values with no shared state.
//
// Only the scope timings are declared so far; the reference times, the display
// name and the context of a result are added with the rest of the back-end
// interface.

#include <compare>
#include <cstdint>
#include <vector>

namespace tavik_render_backend_api_types {

// A time on the GPU clock, measured from the clock's origin. Back ends keep
// `nanoseconds` below one second; `from_nanoseconds` does that for them.
struct GpuTimestamp {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static constexpr GpuTimestamp from_nanoseconds(std::uint64_t total) {
    return GpuTimestamp{total / 1'000'000'000u, static_cast<std::uint32_t>(total % 1'000'000'000u)};
  }

  friend constexpr auto operator<=>(const GpuTimestamp&, const GpuTimestamp&) = default;
};

// One timed GPU scope of a command buffer.
struct GpuTimingEntry {
  GpuTimestamp start;
  GpuTimestamp end;
  std::uint32_t name_key = 0;  // key of the scope's name in the scope-name interner

  friend constexpr bool operator==(const GpuTimingEntry&, const GpuTimingEntry&) = default;
};

struct CommandBufferProfilingResult {
  std::vector<GpuTimingEntry> gpu_scopes;  // in the order the scopes were opened
};

}  // namespace tavik_render_backend_api_types
