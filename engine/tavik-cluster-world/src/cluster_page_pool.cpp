/*
 * Plans and runs a pool of cluster pages whose data lies in one or more GPU buffers (slices) and
 * is found through a page table kept on the CPU and mirrored on the GPU. Reserving takes virtual
 * ranges from `table_`, mapping ties them to physical slots, and each change waits in
 * `table_.dirty` until `upload_page_table` sends it. Freed ranges return their slots at once,
 * while evicted pages pass theirs through `quarantine_`, which `tick` empties. A page table upload
 * must therefore follow the changes before the GPU can see them.
 */
#include "tavik_cluster_world/cluster_page_pool.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <bit>
#include <limits>
#include <span>

namespace tavik_cluster_world {

namespace {

constexpr api::BufferCreateDesc kGpuStorage{.location = api::MemoryLocation::GpuOnly,
                                            .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kUploadStorage{.location = api::MemoryLocation::CpuToGpu,
                                               .usage = api::BufferUsage::Storage};

std::span<const std::byte> bytes_of(std::span<const std::uint32_t> words) { return std::as_bytes(words); }

// Pages one slice holds: 8192, or fewer (a power of two) when the device's
// storage bindings cannot cover 1 GiB.
std::uint32_t pages_per_slice(std::uint64_t storage_range) {
  // A range of 0 counts as no limit and gives the full slice size.
  if (storage_range == 0) return kMaxPagesPerSlice;
  const std::uint64_t pages = std::min<std::uint64_t>(kMaxPagesPerSlice, storage_range / kClusterPageSize);
  TAVIK_ASSERT(pages > 0, "a storage range of {} bytes holds no cluster page", storage_range);
  // `slice_shift` is the log2 of this number, which is exact for powers of two alone. A range that
  // covers 5000 pages therefore gives slices of 4096.
  return static_cast<std::uint32_t>(std::bit_floor(pages));
}

}  // namespace

// Turns a byte budget into whole pages, rounding down, and spreads them over slices. A budget over
// the ceiling is clamped with a warning, and one below a single page ends the program.
ClusterPoolLayout plan_cluster_pool(std::uint64_t budget, std::uint64_t storage_range, std::string_view name,
                                    PoolKind kind) {
  ClusterPoolLayout layout;
  layout.pages_per_slice = pages_per_slice(storage_range);
  layout.slice_shift = static_cast<std::uint32_t>(std::countr_zero(layout.pages_per_slice));
  const std::uint32_t slice_limit = kind == PoolKind::Skinned ? 1 : kSliceLimit;
  const std::uint64_t page_limit = std::uint64_t{slice_limit} * layout.pages_per_slice;
  std::uint64_t pages = budget >> layout::kClusterPageSizeLog2;
  if (pages > page_limit) {
    if (kind == PoolKind::Skinned) {
      TAVIK_WARN(kPoolLogTarget, "skinned cluster pool '{}' budget {} exceeds one slice ({} bytes); clamping", name,
                 budget, page_limit * kClusterPageSize);
    } else {
      TAVIK_WARN(kPoolLogTarget, "cluster pool budget {} exceeds the {}-buffer ceiling ({} bytes); clamping", budget,
                 kSliceLimit, page_limit * kClusterPageSize);
    }
    pages = page_limit;
  }
  if (pages == 0) TAVIK_PANIC("cluster pool budget smaller than one page");
  layout.page_count = static_cast<std::uint32_t>(pages);
  // Every slice is full except perhaps the last: 10000 pages at 8192 a slice give one buffer of
  // 8192 pages and one of 1808.
  for (std::uint64_t first = 0; first < pages; first += layout.pages_per_slice) {
    layout.slice_bytes.push_back(std::min<std::uint64_t>(pages - first, layout.pages_per_slice) * kClusterPageSize);
  }
  return layout;
}

// Reduces the recorded changes to a short sorted list of copies. [4,6), [0,2) and [2,3) first
// become [0,3) and [4,6), then [0,6) if the allowed gap is at least 1. Entries in a bridged gap
// are uploaded again with their current values, which costs bytes but changes nothing.
std::vector<EntryRange> merge_dirty_ranges(std::vector<EntryRange> ranges) {
  if (ranges.empty()) return ranges;
  std::sort(ranges.begin(), ranges.end(), [](const EntryRange& a, const EntryRange& b) { return a.first < b.first; });
  const auto merge = [](const std::vector<EntryRange>& input, std::uint32_t gap) {
    std::vector<EntryRange> merged;
    merged.push_back(input.front());
    for (std::size_t i = 1; i < input.size(); ++i) {
      EntryRange& last = merged.back();
      // The sum is 64-bit so that a range ending near the top of u32 does not wrap. The maximum
      // below keeps the outer end when a range lies inside the previous one, as [2,3) in [0,10).
      if (static_cast<std::uint64_t>(input[i].first) <= std::uint64_t{last.end} + gap) {
        last.end = std::max(last.end, input[i].end);
      } else {
        merged.push_back(input[i]);
      }
    }
    return merged;
  };
  std::vector<EntryRange> merged = merge(merge(ranges, 0), kPatchMergeGap);
  // Too many separate copies collapse into one that spans from the first changed entry to the
  // last.
  if (merged.size() > kPatchRangeLimit) {
    std::uint32_t end = 0;
    for (const EntryRange& range : merged) end = std::max(end, range.end);
    merged = {{merged.front().first, end}};
  }
  return merged;
}

ClusterPagePool::ClusterPagePool(api::Device& device, std::uint64_t budget, std::string name, PoolKind kind)
    : table_(0), name_(std::move(name)) {
  const ClusterPoolLayout layout =
      plan_cluster_pool(budget, device.capabilities().max_storage_buffer_range, name_, kind);
  slice_shift_ = layout.slice_shift;
  std::vector<std::uint32_t> handles;
  for (std::size_t i = 0; i < layout.slice_bytes.size(); ++i) {
    slices_.push_back(device.create_buffer(fmt::format("{} [{}]", name_, i), layout.slice_bytes[i], kGpuStorage));
    handles.push_back(slices_.back()->render_handle().raw());
  }
  handles_buffer_ =
      device.create_buffer_with_data(fmt::format("{} page_data handles", name_), kGpuStorage, bytes_of(handles));
  // The GPU table starts with a single word, matching the default `table_capacity` of 1; the first
  // upload that has more entries replaces the buffer.
  const std::uint32_t zero = 0;
  table_buffer_ =
      device.create_buffer_with_data(fmt::format("{} page_table", name_), kGpuStorage, bytes_of(std::span(&zero, 1)));
  table_ = ClusterPageTable(layout.page_count);
}

// Reuses a returned range of exactly `count` pages, or else extends the virtual space. A larger
// range is not split, so a request for 3 leaves a free range of 5 alone. Physical slots are not
// touched here.
std::uint32_t ClusterPagePool::find_range(std::uint32_t count) {
  auto& ranges = table_.free_ranges;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].count != count) continue;
    const std::uint32_t start = ranges[i].start;
    // Filling the hole with the last range avoids shifting the list, whose order carries no
    // meaning.
    ranges[i] = ranges.back();
    ranges.pop_back();
    return start;
  }
  const std::uint32_t start = table_.virtual_end;
  if (std::uint64_t{start} + count > std::numeric_limits<std::uint32_t>::max()) {
    TAVIK_PANIC("virtual page space exceeded u32::MAX");
  }
  table_.virtual_end = start + count;
  table_.entries.resize(table_.virtual_end, kClusterPageUnmapped);
  return start;
}

// Reserves virtual pages without slots; they stay unmapped until a page is mapped later. The range
// is marked dirty so that the GPU table grows to cover it.
std::uint32_t ClusterPagePool::allocate_virtual(std::uint32_t count) {
  const std::uint32_t start = find_range(count);
  table_.dirty.push_back({start, start + count});
  return start;
}

// Reserves a range and maps all of it at once. The slot count is checked before anything changes,
// so a refusal leaves no half-mapped range behind. Slots still in quarantine do not count as free.
std::optional<std::uint32_t> ClusterPagePool::allocate_backed(std::uint32_t count) {
  if (count > table_.free_pages.size()) {
    TAVIK_WARN(kPoolLogTarget,
               "cluster page pool '{}' overflowed: {} physical pages, mesh needs {} more. Raise the budget or land "
               "demand-paging/eviction.",
               name_, table_.page_count, count);
    return std::nullopt;
  }
  const std::uint32_t start = find_range(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t physical = table_.free_pages.back();
    table_.free_pages.pop_back();
    map_page(start + i, physical);
  }
  return start;
}

const std::shared_ptr<api::Buffer>& ClusterPagePool::slice_of(std::uint32_t physical_page) const {
  const std::uint32_t slice = layout::clusterPageSlice(physical_page, slice_shift_);
  TAVIK_ASSERT(slice < slices_.size(), "index out of range: slice {} of {}", slice, slices_.size());
  return slices_[slice];
}

// Copies pages one by one, since neighbouring virtual pages may lie in unrelated slots and slices.
// The caller must make sure that the source range is fully mapped, as its entries are used as slot
// numbers directly. Without enough free slots here, nothing is recorded.
std::optional<std::uint32_t> ClusterPagePool::copy_pages_from(api::CommandBuffer& command_buffer,
                                                              const ClusterPagePool& source, std::uint32_t source_first,
                                                              std::uint32_t count) {
  const std::optional<std::uint32_t> start = allocate_backed(count);
  if (!start) return std::nullopt;
  auto dma = command_buffer.begin_dma();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& source_entries = source.table_.entries;
    TAVIK_ASSERT(std::uint64_t{source_first} + i < source_entries.size(), "index out of range: source page {} of {}",
                 std::uint64_t{source_first} + i, source_entries.size());
    const std::uint32_t s = source_entries[source_first + i];
    const std::uint32_t d = table_.entries[*start + i];
    dma->copy_buffer_to_buffer_range(source.slice_of(s), source.byte_offset_of(s), slice_of(d), byte_offset_of(d),
                                     kClusterPageSize);
  }
  command_buffer.end_dma(std::move(dma));
  return start;
}

// Gives back both the slots and the virtual range. Pages that were not mapped have no slot to
// return, so a partly resident mesh can be freed too.
void ClusterPagePool::free_range(std::uint32_t start, std::uint32_t count) {
  for (std::uint64_t v = start; v < std::uint64_t{start} + count; ++v) {
    if (const auto physical = table_.unmap(static_cast<std::uint32_t>(v))) push_free(*physical);
  }
  table_.free_ranges.push_back({start, count});
  table_.dirty.push_back({start, start + count});
}

// Takes the slot from the page but leaves the virtual page reserved, so it can be streamed in
// again under the same number. The slot becomes available again through `tick`, not here.
std::optional<std::uint32_t> ClusterPagePool::evict_page(std::uint32_t virtual_page) {
  const std::optional<std::uint32_t> physical = table_.unmap(virtual_page);
  if (physical) quarantine_.emplace_back(frame_, *physical);
  return physical;
}

std::optional<std::uint32_t> ClusterPagePool::lookup(std::uint32_t virtual_page) const {
  if (!table_.is_mapped(virtual_page)) return std::nullopt;
  return table_.entries[virtual_page];
}

bool ClusterPagePool::is_range_mapped(std::uint32_t start, std::uint32_t count) const {
  if (std::uint64_t{start} + count > table_.entries.size()) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!table_.is_mapped(start + i)) return false;
  }
  return true;
}

// Advances the frame and frees slots that have waited long enough. With a wait of 3 frames, a slot
// evicted at frame 10 returns to the free stack in the tick that reaches frame 13.
void ClusterPagePool::tick() {
  ++frame_;
  std::erase_if(quarantine_, [&](const std::pair<std::uint64_t, std::uint32_t>& entry) {
    if (frame_ - entry.first < kQuarantineFrames) return false;
    push_free(entry.second);
    return true;
  });
}

std::optional<std::uint32_t> ClusterPagePool::take_free() {
  if (table_.free_pages.empty()) return std::nullopt;
  const std::uint32_t physical = table_.free_pages.back();
  table_.free_pages.pop_back();
  return physical;
}

// For pools of a single slice; a pool with more ends the program here, because one buffer would
// not show all its pages.
const std::shared_ptr<api::Buffer>& ClusterPagePool::page_data_buffer() const {
  if (slices_.size() != 1) {
    TAVIK_PANIC("pool '{}' spans {} slices; bind it through page_data_handles()", name_, slices_.size());
  }
  return slices_.front();
}

const std::shared_ptr<api::Buffer>& ClusterPagePool::page_table_buffer() const {
  if (!table_buffer_) TAVIK_PANIC("page table buffer is created with the pool");
  return table_buffer_;
}

// Sends the changes since the last upload, either as a new full buffer or as patches to the
// present one. A caller that holds `page_table_buffer()` must fetch it again afterwards, since
// growth replaces the buffer.
void ClusterPagePool::upload_page_table(api::CommandBuffer& command_buffer, api::Device& device) {
  std::vector<EntryRange> dirty = std::exchange(table_.dirty, {});
  if (dirty.empty()) return;
  const std::vector<EntryRange> ranges = merge_dirty_ranges(std::move(dirty));
  if (table_.entries.size() > table_.table_capacity) {
    // Capacity at least doubles, so steady growth seldom recreates the buffer: from 300, a need
    // for 301 entries gives 600. The new buffer holds the whole table, so the patches are not
    // needed.
    const std::size_t capacity = std::max<std::size_t>(std::size_t{2} * table_.table_capacity, table_.entries.size());
    std::vector<std::uint32_t> padded = table_.entries;
    padded.resize(capacity, kClusterPageUnmapped);
    table_buffer_ = device.create_buffer_with_data(fmt::format("{} page_table", name_), kGpuStorage, bytes_of(padded));
    table_.table_capacity = static_cast<std::uint32_t>(capacity);
    return;
  }
  std::vector<std::uint32_t> staging;
  const std::vector<PatchRecord> records = table_.patch_records(ranges, staging);
  auto patch =
      device.create_buffer_with_data(fmt::format("{} page_table patch", name_), kUploadStorage, bytes_of(staging));
  auto dma = command_buffer.begin_dma();
  const auto& table = page_table_buffer();
  for (const PatchRecord& record : records) {
    dma->copy_buffer_to_buffer_range(patch, std::uint64_t{record.staging_offset} * 4, table,
                                     std::uint64_t{record.first} * 4, std::uint64_t{record.count} * 4);
  }
  command_buffer.end_dma(std::move(dma));
}

}  // namespace tavik_cluster_world
