#pragma once
// Marking functions for the per-frame CPU times and the named-scope profiler,
// and the frame boundary of the marker table. A marked function starts with
// `TAVIK_CPU_MARKER("tavik_x::function_name");` (render back-end recording,
// submission and presentation use `TAVIK_CPU_MARKER_BACK_END`). The render
// loop calls `new_frame` once per frame on the render thread.
//
// Thread safety: markers may run on any thread; see cpu_profiler.hpp.

#include "tavik_cpu_marker/cpu_profiler.hpp"

namespace tavik_cpu_marker::cpu_marker {

// Closes the frame in progress: it becomes the finished frame (dropping the one
// before it) and an empty table starts. The profiler is told first; the call's
// own marker lands in the new frame.
void new_frame();

}  // namespace tavik_cpu_marker::cpu_marker

// Registers the site once (thread-safe static) and times the rest of the
// enclosing block. The scope object is named `tavik_cpu_marker_scope`, so the
// function can read its marker id; one marker per block.
#define TAVIK_DETAIL_CPU_MARKER(name, excluded_from_back_end_time)                   \
  static const ::tavik_cpu_marker::cpu_profiler::MarkerId tavik_cpu_marker_id =      \
      ::tavik_cpu_marker::cpu_profiler::register_marker((name), __FILE__, __LINE__); \
  const ::tavik_cpu_marker::cpu_profiler::TimeScope tavik_cpu_marker_scope =         \
      ::tavik_cpu_marker::cpu_profiler::time_scope(tavik_cpu_marker_id, (excluded_from_back_end_time))

#define TAVIK_CPU_MARKER(name) TAVIK_DETAIL_CPU_MARKER(name, true)
// For the render back ends' own work, which counts as back-end CPU time.
#define TAVIK_CPU_MARKER_BACK_END(name) TAVIK_DETAIL_CPU_MARKER(name, false)
