#pragma once
// The process-wide marker table shared by the two modules of the library.

#include <shared_mutex>

#include "tavik_cpu_marker/cpu_profiler.hpp"

namespace tavik_cpu_marker::cpu_profiler::detail {

struct FrameTables {
  std::shared_mutex mutex;  // guards both maps
  FrameTable current_frame;
  FrameTable previous_frame;
};

// Created on first use (first marker or first frame), lives until the process ends.
FrameTables& frame_tables();

}  // namespace tavik_cpu_marker::cpu_profiler::detail
