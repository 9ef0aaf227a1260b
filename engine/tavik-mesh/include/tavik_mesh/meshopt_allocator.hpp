#pragma once
// Routes meshoptimizer's working memory through the program's own allocator.
// Mesh code that calls meshoptimizer calls `install_meshopt_allocator` before
// each use; only the first call in a process registers the callbacks, and any
// thread may call it. Each block is 16-byte aligned, with its requested size
// kept in a 16-byte header in front of the bytes meshoptimizer sees. A size
// whose block would overflow stops the program; an allocation the global
// allocator cannot serve goes to its failure handler.

#include <cstddef>
#include <cstdint>

namespace tavik_mesh {

// The two callbacks meshoptimizer is given.
void* meshopt_allocate(std::size_t size);
void meshopt_deallocate(void* pointer);  // null does nothing

void install_meshopt_allocator();

// Blocks served and returned by the callbacks since the process started.
struct MeshoptAllocationCounts {
  std::uint64_t allocations = 0;
  std::uint64_t deallocations = 0;
  std::uint64_t bytes_requested = 0;  // the sizes meshoptimizer asked for, summed
};
MeshoptAllocationCounts meshopt_allocation_counts();

}  // namespace tavik_mesh
