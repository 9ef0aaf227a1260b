#pragma once
// What recording a work-graph dispatch reads of its pipeline
// (`Pipeline::work_graph_data`): the memory its records in flight need.

#include <cstdint>

#include "tavik_render_backend_api/forward.hpp"

namespace tavik_render_backend_api {

// A backing buffer of at least `min_size_in_bytes` runs the graph; one of
// `max_size_in_bytes` lets it run as wide as the device can.
struct WorkGraphMemoryRequirements {
  std::uint64_t min_size_in_bytes = 0;
  std::uint64_t max_size_in_bytes = 0;
  std::uint64_t size_granularity_in_bytes = 0;
};

struct WorkGraphData {
  WorkGraphMemoryRequirements memory_requirements{};
};

}  // namespace tavik_render_backend_api
