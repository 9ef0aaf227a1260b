/*
 * Interns scope names as small integer keys and turns GPU and display timings into profiler
 * scopes. Command buffer results are filtered and shifted from the GPU clock to the CPU clock,
 * then sent as one stream of nested scopes. Profiler scope ids are cached in process-wide tables,
 * which are touched while the profiler lock and then the cache mutex are held. Display timings
 * need no GPU clock shift, but carry the last present from one call to the next.
 */
#include "tavik_render_backend_api/profiling.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_render_backend_api {

// Known names need just the shared lock. A full interner still returns the keys of names it holds
// and gives nullopt for new ones.
std::optional<std::uint32_t> ScopeNameInterner::get_or_intern(std::string_view name) {
  {
    std::shared_lock lock(mutex_);
    if (const auto it = keys_.find(name); it != keys_.end()) return it->second;
  }
  std::unique_lock lock(mutex_);
  // Looked up again because another thread may have added the name between the two locks; without
  // this it could get two keys.
  if (const auto it = keys_.find(name); it != keys_.end()) return it->second;
  if (names_.size() >= capacity_) return std::nullopt;
  // A key is the name's index in names_, which is how resolve finds it, so names must not be
  // removed or reordered.
  const auto key = static_cast<std::uint32_t>(names_.size());
  keys_.emplace(names_.emplace_back(name), key);
  return key;
}

std::optional<std::string_view> ScopeNameInterner::resolve(std::uint32_t key) const {
  std::shared_lock lock(mutex_);
  if (key >= names_.size()) return std::nullopt;
  return std::string_view(names_[key]);
}

std::size_t ScopeNameInterner::size() const {
  std::shared_lock lock(mutex_);
  return names_.size();
}

}  // namespace tavik_render_backend_api

namespace tavik_render_backend_api::profiling {

TAVIK_FEATURE_TOGGLE(kOpenUnforcedGpuScopes, "a75f482648e6b14d", false);
TAVIK_FEATURE_TOGGLE(kTimestampQueriesPerCommandBuffer, "6ff7fc682384194d", 4096u);

namespace {

constexpr std::string_view kTarget = "tavik_render_backend_api::profiling";

struct ScopeIdCache {
  std::mutex mutex;  // taken after the profiler's lock
  ScopeIdTable gpu_scopes;
  ScopeIdTable command_buffers;
};

// Never destroyed: a late frame may still report while statics are destroyed.
ScopeIdCache& scope_id_cache() {
  static ScopeIdCache* const cache = new ScopeIdCache;
  return *cache;
}

// One command buffer with timings, its times still on the GPU clock.
struct KeptResult {
  // Borrowed from the caller's span, so a KeptResult must not outlive the process_gpu_stats call.
  const CommandBufferProfilingResult* result;
  std::int64_t gpu_start;
  std::int64_t gpu_end;
  // Added to a GPU time to get CPU time. With references of 5000 on the CPU and 1200 on the GPU it
  // is 3800, and GPU time 1500 becomes 5300.
  std::int64_t cpu_minus_gpu;
  tavik_profiler::ScopeId command_buffer_scope;
  // Parallel to the result's gpu_scopes: index i in both is the same scope.
  std::vector<tavik_profiler::ScopeId> entry_scopes;
};

std::vector<KeptResult> keep_timed_results(tavik_profiler::ProfilerLock& profiler, ScopeIdCache& cache,
                                           ScopeNameInterner& interner,
                                           std::span<const CommandBufferProfilingResult> results) {
  std::vector<KeptResult> kept;
  for (const CommandBufferProfilingResult& result : results) {
    // Without entries the start and end would keep their extreme starting values, so such a result
    // is skipped.
    if (result.gpu_scopes.empty()) continue;
    KeptResult k{&result,
                 std::numeric_limits<std::int64_t>::max(),
                 std::numeric_limits<std::int64_t>::min(),
                 result.cpu_reference_time.total_nanoseconds() - result.gpu_reference_time.total_nanoseconds(),
                 0,
                 {}};
    for (const auto& entry : result.gpu_scopes) {
      // The command buffer's span is the earliest start to the latest end of its entries, which
      // need not be in time order.
      k.gpu_start = std::min(k.gpu_start, entry.start.total_nanoseconds());
      k.gpu_end = std::max(k.gpu_end, entry.end.total_nanoseconds());
      k.entry_scopes.push_back(scope_id_for_name(profiler, cache.gpu_scopes, interner, entry.name_key));
    }
    // Numbered by position among the kept results, so skipped ones leave no gaps and the same few
    // names come back on later calls.
    const std::string name = fmt::format("Context `{}` Command buffer `{}`",
                                         result.context ? std::string_view(result.context->name) : "", kept.size());
    const auto key = interner.get_or_intern(name);
    if (!key) tavik_panic("Failed to get or intern string");
    k.command_buffer_scope = scope_id_for_name(profiler, cache.command_buffers, interner, *key);
    kept.push_back(std::move(k));
  }
  return kept;
}

}  // namespace

// A forced scope opens whatever the toggle says.
bool gpu_scope_opens(bool forced) { return forced || kOpenUnforcedGpuScopes.get(); }

// Registers a name with the profiler the first time its key is seen in this table and returns the
// cached id afterwards. The key must come from the given interner, or this panics.
tavik_profiler::ScopeId scope_id_for_name(tavik_profiler::ProfilerLock& profiler, ScopeIdTable& table,
                                          const ScopeNameInterner& interner, std::uint32_t name_key) {
  if (const auto it = table.find(name_key); it != table.end()) return it->second;
  const auto name = interner.resolve(name_key);
  if (!name) TAVIK_PANIC("GPU scope name key {} is not in the scope-name interner", name_key);
  const tavik_profiler::ScopeId id = profiler.register_scope(*name, "", 0);
  table.emplace(name_key, id);
  return id;
}

void process_gpu_stats(ScopeNameInterner& interner, std::span<const CommandBufferProfilingResult> results) {
  if (!tavik_profiler::is_recording() || results.empty()) return;
  auto profiler = tavik_profiler::lock_profiler();
  ScopeIdCache& cache = scope_id_cache();
  std::lock_guard cache_lock(cache.mutex);

  // Ids are resolved for all results before the stream is built, so the loop below only writes
  // times.
  const std::vector<KeptResult> kept = keep_timed_results(profiler, cache, interner, results);
  if (kept.empty()) {
    TAVIK_ERROR(kTarget, "No gpu stats to process, likely caused by empty command buffers or device removal");
    return;
  }

  tavik_profiler::UserScopeStream stream;
  for (const KeptResult& k : kept) {
    // The command buffer scope opens first and closes after its entries, which makes them its
    // children. Each result uses its own clock offset.
    stream.begin(k.command_buffer_scope, k.gpu_start + k.cpu_minus_gpu);
    for (std::size_t i = 0; i < k.entry_scopes.size(); ++i) {
      const auto& entry = k.result->gpu_scopes[i];
      stream.begin(k.entry_scopes[i], entry.start.total_nanoseconds() + k.cpu_minus_gpu);
      stream.end(entry.end.total_nanoseconds() + k.cpu_minus_gpu);
    }
    stream.end(k.gpu_end + k.cpu_minus_gpu);
  }
  // min_element keeps the first of equal starts.
  const auto first_started = std::min_element(
      kept.begin(), kept.end(), [](const KeptResult& a, const KeptResult& b) { return a.gpu_start < b.gpu_start; });
  profiler.report_user_scopes(first_started->result->display_name, stream);
}

// Draws each frame as a scope from its own present to the next one. With 7 at time 100 carried
// over and presents 8 at 116 and 9 at 133, frame 7 spans 100 to 116 and frame 8 spans 116 to 133;
// frame 9 waits for the next call.
void report_display_timings(DisplayTimingState& state, std::span<const PresentTiming> presents) {
  if (presents.empty()) return;
  if (tavik_profiler::is_recording()) {
    auto profiler = tavik_profiler::lock_profiler();
    static const tavik_profiler::ScopeId on_screen = profiler.register_scope("On screen", "", 0);
    tavik_profiler::UserScopeStream stream;
    std::optional<PresentTiming> previous = state.previous;
    for (const PresentTiming& present : presents) {
      if (previous) {
        stream.begin(on_screen, previous->present_time_ns, fmt::format("{}", previous->present_id));
        stream.end(present.present_time_ns);
      }
      previous = present;
    }
    // A first call with a single present has no earlier one to pair it with, so the stream is
    // empty and nothing is reported.
    if (stream.scope_count() > 0) profiler.report_user_scopes("Display", stream);
  }
  // Updated even when not recording, so that a later recording starts from the latest present and
  // not from a stale one.
  state.previous = presents.back();
}

}  // namespace tavik_render_backend_api::profiling
