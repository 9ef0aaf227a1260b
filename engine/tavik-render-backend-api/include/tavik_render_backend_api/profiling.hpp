#pragma once
// The GPU side of the named-scope profiler: once per frame the frame function
// hands the timing results of the frame slot's command buffers to
// `process_gpu_stats`, which shows them as one profiler pseudo-thread of nested
// scopes (command buffer, then its GPU scopes) on the CPU timeline; the Vulkan
// swapchain reports presentation times as "On screen" scopes of the thread
// "Display". Also declares the toggles that thin out and size GPU scopes.
//
// Thread safety: `ScopeNameInterner` may be used from any thread. The feed
// functions run on the render thread; they take the profiler's lock before the
// process-wide scope-id cache's lock, never the reverse.

#include <tavik_profiler/profiler.hpp>
#include <tavik_render_backend_api_types/profiling.hpp>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_render_backend_api {

using tavik_render_backend_api_types::CommandBufferProfilingResult;

// Scope names as 32-bit keys, shared by the back ends (which intern names while
// recording) and the profiler feed (which resolves them). Keys are dense from
// 0 and never reused; texts live as long as the interner.
class ScopeNameInterner {
 public:
  // `capacity` bounds the number of distinct names.
  explicit ScopeNameInterner(std::uint32_t capacity = std::numeric_limits<std::uint32_t>::max())
      : capacity_(capacity) {}

  // The key of `name`, interning it first if needed; nothing when the
  // interner is full.
  std::optional<std::uint32_t> get_or_intern(std::string_view name);
  std::optional<std::string_view> resolve(std::uint32_t key) const;
  std::size_t size() const;

 private:
  const std::uint32_t capacity_;
  mutable std::shared_mutex mutex_;
  std::deque<std::string> names_;  // indexed by key; a deque never moves its texts
  std::unordered_map<std::string_view, std::uint32_t> keys_;
};

}  // namespace tavik_render_backend_api

namespace tavik_render_backend_api::profiling {

// True: unforced GPU scopes open too (per-draw scopes). A scope that does not
// open does nothing: no timestamps, no tracked command name, no command index.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kOpenUnforcedGpuScopes;
// Timestamp queries in each command buffer's query pool (two per scope); read
// when a command buffer's timestamp profiler is made.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kTimestampQueriesPerCommandBuffer;

// Whether a GPU scope opened now with this force flag opens at all.
bool gpu_scope_opens(bool forced);

// Name key → profiler scope; entries are never removed.
using ScopeIdTable = std::unordered_map<std::uint32_t, tavik_profiler::ScopeId>;

// The profiler scope of `name_key`: from `table`, or on a miss registered with
// the profiler under the key's text and remembered. A key the interner does not
// know ends the program.
tavik_profiler::ScopeId scope_id_for_name(tavik_profiler::ProfilerLock& profiler, ScopeIdTable& table,
                                          const ScopeNameInterner& interner, std::uint32_t name_key);

// Reports one frame slot's results as one pseudo-thread named after the
// display name of the command buffer that started first. Does nothing while
// the profiler is not recording or for an empty list; logs an error when no
// result has timings (empty command buffers, or a removed device).
void process_gpu_stats(ScopeNameInterner& interner, std::span<const CommandBufferProfilingResult> results);

struct PresentTiming {
  std::int64_t present_time_ns = 0;  // on `tavik_profiler::clock_ns`
  std::uint32_t present_id = 0;
};

// Held by a swapchain: the last present seen, so that consecutive reports
// chain without a gap.
struct DisplayTimingState {
  std::optional<PresentTiming> previous;
};

// One "On screen" scope per interval between consecutive presents, from one
// present to the next, whose data is the earlier present's identifier.
void report_display_timings(DisplayTimingState& state, std::span<const PresentTiming> presents);

}  // namespace tavik_render_backend_api::profiling
