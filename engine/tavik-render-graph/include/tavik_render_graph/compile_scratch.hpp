#pragma once
// The working storage of render-graph compilation. The persistent store keeps
// it from frame to frame, so compiling a graph of about the same shape as the
// last one clears and refills these vectors instead of allocating them anew.
// Owned by one store; render thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavik_render_graph/handle.hpp"

namespace tavik_render_graph {

struct CompileScratch {
  // Pass ordering.
  std::vector<std::uint32_t> final_versions;
  std::vector<std::uint64_t> handle_base;
  std::vector<std::uint32_t> handle_start;
  std::vector<std::uint32_t> handle_cursor;
  std::vector<std::uint64_t> writers;
  std::vector<std::uint64_t> root_passes;
  // Only the first `pass count` lists are in use; the rest keep their capacity.
  std::vector<std::vector<std::uint64_t>> pass_links;
  std::vector<std::uint8_t> visited;
  std::vector<std::uint64_t> stack;
  std::vector<std::uint64_t> dependency_count;
  std::vector<std::uint64_t> level;
  std::vector<std::uint64_t> group_sizes;
  // Resource lifetimes.
  std::vector<std::uint64_t> last_usage;
  std::vector<std::uint32_t> noted;
  std::vector<std::uint32_t> outliving;
  std::vector<RenderGraphHandle> roots;
  // Sizes of the last compiled graph, so the next graph reserves its lists once.
  std::size_t last_pass_count = 0;
  std::size_t last_resource_count = 0;
};

}  // namespace tavik_render_graph
