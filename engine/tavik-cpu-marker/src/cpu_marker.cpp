#include "tavik_cpu_marker/cpu_marker.hpp"

#include <mutex>

#include "frame_tables.hpp"

namespace tavik_cpu_marker::cpu_marker {

void new_frame() {
  TAVIK_CPU_MARKER("tavik_cpu_marker::new_frame");
  // The profiler's lock is taken and released before the table's, never nested.
  tavik_profiler::new_frame();
  auto& tables = cpu_profiler::detail::frame_tables();
  std::unique_lock lock(tables.mutex);
  std::swap(tables.current_frame, tables.previous_frame);
  tables.current_frame.clear();
}

}  // namespace tavik_cpu_marker::cpu_marker
