#pragma once
// The GPU timing read back for each submitted command buffer: the back ends
// fill one `CommandBufferProfilingResult` per command buffer once its frame slot
// has finished; the frame clock and the GPU profiler feed read them. Plain
// values; the context is shared read-only.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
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

  // Seconds and nanoseconds as one signed count, the form all profiling
  // arithmetic uses. Wraps (never traps) for times past year 2262.
  constexpr std::int64_t total_nanoseconds() const {
    return static_cast<std::int64_t>(seconds * 1'000'000'000u + nanoseconds);
  }

  friend constexpr auto operator<=>(const GpuTimestamp&, const GpuTimestamp&) = default;
};

// The same seconds-and-nanoseconds form, read from the CPU clock the named-scope
// profiler uses (`tavik_profiler::clock_ns`).
using CpuTimestamp = GpuTimestamp;

// One timed GPU scope of a command buffer.
struct GpuTimingEntry {
  GpuTimestamp start;
  GpuTimestamp end;
  std::uint32_t name_key = 0;  // key of the scope's name in the scope-name interner

  friend constexpr bool operator==(const GpuTimingEntry&, const GpuTimingEntry&) = default;
};

// What a command buffer was recorded for; its name is shown in the command
// buffer's profiler scope.
struct ProfilingContext {
  std::string name;
};

struct CommandBufferProfilingResult {
  std::vector<GpuTimingEntry> gpu_scopes;  // in the order the scopes were opened
  // One instant read on both clocks: CPU minus GPU moves every time of this
  // command buffer onto the CPU timeline.
  GpuTimestamp gpu_reference_time = {};
  CpuTimestamp cpu_reference_time = {};
  // The profiler thread under which the frame's GPU scopes are shown.
  std::string display_name = {};
  std::shared_ptr<const ProfilingContext> context = {};  // may be null: shown as an empty name
};

}  // namespace tavik_render_backend_api_types
