/*
 * Reduces the changed parts of an array to a few copy runs and records the upload of staged bytes
 * into a GPU buffer. Merging trades some extra copied elements for fewer copy commands.
 */
#include "tavik_gpu_shared/retained_gpu_array.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_gpu_shared::retained_gpu_array {

namespace api = tavik_render_backend_api;

std::vector<DirtyRange> merge_dirty_ranges(std::vector<DirtyRange> dirty) {
  std::ranges::stable_sort(dirty, {}, &DirtyRange::start);
  std::vector<DirtyRange> runs;
  for (const DirtyRange& range : dirty) {
    // Sorting by start means that comparing with the last run is enough. The sum is taken in 64
    // bits so that an end near the 32-bit maximum does not wrap.
    if (!runs.empty() && std::uint64_t{range.start} <= std::uint64_t{runs.back().end} + kMergeGap) {
      // The maximum matters for nested ranges: {10, 12} after {0, 20} must leave the end at 20.
      runs.back().end = std::max(runs.back().end, range.end);
    } else {
      runs.push_back(range);
    }
  }
  // Too many runs collapse into one that spans them all, unchanged gaps included.
  if (runs.size() > kMaxCopyRuns) {
    std::uint32_t end = 0;
    for (const DirtyRange& run : runs) end = std::max(end, run.end);
    runs = {{runs.front().start, end}};
  }
  return runs;
}

namespace detail {

void record_upload(std::string_view name, std::shared_ptr<api::Buffer>& buffer, std::uint64_t buffer_size,
                   std::span<const std::byte> staging, std::span<const Copy> copies, api::Device& device,
                   api::CommandBuffer& command_buffer) {
  // buffer_size counts just for this first creation; an existing buffer is kept as it is.
  if (buffer == nullptr) {
    buffer = device.create_buffer(name, buffer_size,
                                  {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }
  const auto staged = device.create_buffer_with_data(
      fmt::format("{} staging", name), {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
      staging);
  auto dma = command_buffer.begin_dma();
  for (const Copy& copy : copies) {
    dma->copy_buffer_to_buffer_range(staged, copy.source_offset, buffer, copy.destination_offset, copy.size);
  }
  command_buffer.end_dma(std::move(dma));
}

void panic_overflow(std::string_view name, std::uint64_t reservation) {
  TAVIK_PANIC("RetainedGpuArray '{}' overflowed its {} element reservation; raise it", name, reservation);
}

}  // namespace detail

}  // namespace tavik_gpu_shared::retained_gpu_array
