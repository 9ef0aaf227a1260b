/*
 * Allocation writes the requested size into the header and deallocation reads it back, so both
 * compute the same block size for the aligned operator new and delete.
 */
#include "tavik_mesh/meshopt_allocator.hpp"

#include <meshoptimizer.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "tavik_foundation/panic.hpp"

namespace tavik_mesh {

namespace {

// The stored size needs only 8 bytes; the full 16 keep the returned pointer 16-byte aligned.
constexpr std::size_t kHeader = 16;
constexpr std::align_val_t kAlignment{16};
// The largest size a 16-byte aligned block may have.
constexpr std::uint64_t kLargestBlock = 0x7FFFFFFFFFFFFFF0ull;

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_deallocations{0};
std::atomic<std::uint64_t> g_bytes_requested{0};

std::size_t block_size(std::uint64_t size) {
  // Subtracting avoids wrap-around in size + kHeader: 0x7FFFFFFFFFFFFFE0 still passes and gives
  // exactly kLargestBlock.
  if (size > kLargestBlock - kHeader) tavik_panic("meshopt allocation size overflows a Layout");
  return static_cast<std::size_t>(size + kHeader);
}

}  // namespace

void* meshopt_allocate(std::size_t size) {
  const std::size_t bytes = block_size(size);
  // With nothrow, failure arrives as null instead of an exception; size 0 still allocates the
  // 16-byte header.
  void* block = ::operator new(bytes, kAlignment, std::nothrow);
  if (block == nullptr) TAVIK_PANIC("memory allocation of {} bytes failed", bytes);
  const std::uint64_t stored = size;
  std::memcpy(block, &stored, sizeof(stored));
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes_requested.fetch_add(stored, std::memory_order_relaxed);
  return static_cast<std::byte*>(block) + kHeader;
}

void meshopt_deallocate(void* pointer) {
  if (pointer == nullptr) return;
  // Valid only for pointers from meshopt_allocate, since the header is read from here.
  std::byte* block = static_cast<std::byte*>(pointer) - kHeader;
  std::uint64_t size = 0;
  std::memcpy(&size, block, sizeof(size));
  ::operator delete(block, block_size(size), kAlignment);
  g_deallocations.fetch_add(1, std::memory_order_relaxed);
}

void install_meshopt_allocator() {
  static std::once_flag installed;
  std::call_once(installed, [] { meshopt_setAllocator(meshopt_allocate, meshopt_deallocate); });
}

MeshoptAllocationCounts meshopt_allocation_counts() {
  // Three separate loads, so counts taken while other threads allocate may not match each other.
  return {g_allocations.load(std::memory_order_relaxed), g_deallocations.load(std::memory_order_relaxed),
          g_bytes_requested.load(std::memory_order_relaxed)};
}

}  // namespace tavik_mesh
