/*
 * Times scopes and files each duration under its marker in the current frame's table. A scope
 * takes its start time when built and passes the elapsed time to `record_duration` when it ends,
 * so one that spans a `new_frame` counts in the frame it ends in. Writers lock the table
 * exclusively, readers share it.
 */
#include "tavik_cpu_marker/cpu_profiler.hpp"

#include <mutex>
#include <shared_mutex>

#include "frame_tables.hpp"

namespace tavik_cpu_marker::cpu_profiler {

namespace detail {
FrameTables& frame_tables() {
  // Never destroyed: markers may still end on other threads during exit.
  static FrameTables* const tables = new FrameTables;
  return *tables;
}
}  // namespace detail

MarkerId register_marker(std::string_view name, std::string_view file, std::uint32_t line) {
  return tavik_profiler::register_scope(name, file, line);
}

TimeScope::TimeScope(MarkerId marker, bool excluded_from_back_end_time)
    : marker_(marker), excluded_from_back_end_time_(excluded_from_back_end_time) {
  // The handle is kept only if recording was on here, so the destructor closes exactly what was
  // opened, even if recording is switched meanwhile.
  if (tavik_profiler::is_recording()) profiler_scope_ = tavik_profiler::open_scope(marker);
  start_ = std::chrono::steady_clock::now();
}

TimeScope::~TimeScope() {
  record_duration(marker_, excluded_from_back_end_time_, std::chrono::steady_clock::now() - start_);
  if (profiler_scope_) tavik_profiler::close_scope(*profiler_scope_);
}

void record_duration(MarkerId marker, bool excluded_from_back_end_time, std::chrono::nanoseconds duration) {
  // A negative duration counts as 0; cast directly, it would wrap to a huge unsigned value.
  const auto nanoseconds = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
  auto& tables = detail::frame_tables();
  std::unique_lock lock(tables.mutex);
  auto [it, inserted] = tables.current_frame.try_emplace(marker);
  MarkerEntry& entry = it->second;
  if (inserted) entry.excluded_from_back_end_time = excluded_from_back_end_time;
  entry.total += nanoseconds;
  entry.samples.push_back(static_cast<std::uint32_t>(nanoseconds));
}

// `reader` runs under the shared lock, so it must not end a marker or call `new_frame`: both lock
// the same mutex exclusively.
void read_previous_frame(const std::function<void(const FrameTable&)>& reader) {
  auto& tables = detail::frame_tables();
  std::shared_lock lock(tables.mutex);
  reader(tables.previous_frame);
}

FrameTable previous_frame() {
  auto& tables = detail::frame_tables();
  std::shared_lock lock(tables.mutex);
  return tables.previous_frame;
}

FrameTable current_frame() {
  auto& tables = detail::frame_tables();
  std::shared_lock lock(tables.mutex);
  return tables.current_frame;
}

}  // namespace tavik_cpu_marker::cpu_profiler
