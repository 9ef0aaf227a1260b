#pragma once
// `ClusterPagePool`: a fixed amount of GPU memory cut into 128 KiB cluster
// pages, seen by meshes through a virtual page space and a GPU page table.
// The pool has no policy: it reserves virtual ranges, maps and unmaps pages,
// holds evicted physical pages back for three ticks (frames in flight may
// still read them) and uploads page-table changes incrementally. The page
// memory is split over slice buffers no larger than the device's
// storage-buffer range; kernels address a page with `slice_shift()`.
// Render thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_cluster_world/cluster_page_table.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_cluster_world {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kPoolLogTarget = "tavik_cluster_world::cluster_page_pool";
inline constexpr std::uint32_t kMaxPagesPerSlice = 8192;
inline constexpr std::uint32_t kSliceLimit = 64;
inline constexpr std::uint64_t kQuarantineFrames = 3;
inline constexpr std::uint32_t kPatchMergeGap = 64;
inline constexpr std::uint32_t kPatchRangeLimit = 8192;

enum class PoolKind : std::uint8_t {
  Main,
  // Bound as one buffer by the skinned renderers: capped at one slice.
  Skinned,
};

// How a budget becomes pages and slice buffers on a device whose storage
// bindings cover at most `storage_range` bytes.
struct ClusterPoolLayout {
  std::uint32_t page_count = 0;
  std::uint32_t pages_per_slice = 0;
  std::uint32_t slice_shift = 0;
  std::vector<std::uint64_t> slice_bytes;
};

// Logs the clamping warnings; a budget below one page stops the program.
// `storage_range` 0 means no limit below a 1 GiB slice.
ClusterPoolLayout plan_cluster_pool(std::uint64_t budget, std::uint64_t storage_range, std::string_view name,
                                    PoolKind kind);

// Sorts and merges the dirty ranges: overlapping or touching ranges join,
// then ranges at most `kPatchMergeGap` entries apart; more than
// `kPatchRangeLimit` ranges become one.
std::vector<EntryRange> merge_dirty_ranges(std::vector<EntryRange> ranges);

class ClusterPagePool {
 public:
  ClusterPagePool(api::Device& device, std::uint64_t budget, std::string name, PoolKind kind = PoolKind::Main);

  // Reserves `count` unmapped virtual pages; the first of them.
  std::uint32_t allocate_virtual(std::uint32_t count);
  // Reserves `count` virtual pages each mapped to a free physical page. A
  // request larger than the free list is refused (none, nothing changes) with
  // a warning. This is also the pool's reservation: there is no second name.
  std::optional<std::uint32_t> allocate_backed(std::uint32_t count);
  // `allocate_backed`, then GPU copies of `source`'s pages [source_first,
  // source_first + count) into the new pages. The source pages must be mapped.
  std::optional<std::uint32_t> copy_pages_from(api::CommandBuffer& command_buffer, const ClusterPagePool& source,
                                               std::uint32_t source_first, std::uint32_t count);
  // Unmaps the range (physical pages straight back to the free list) and
  // keeps it for a later reservation of the same count.
  void free_range(std::uint32_t start, std::uint32_t count);
  void map_page(std::uint32_t virtual_page, std::uint32_t physical_page) { table_.map(virtual_page, physical_page); }
  // Unmaps the page and quarantines its physical page.
  std::optional<std::uint32_t> evict_page(std::uint32_t virtual_page);
  std::optional<std::uint32_t> lookup(std::uint32_t virtual_page) const;
  bool is_range_mapped(std::uint32_t start, std::uint32_t count) const;
  // Advances the frame; pages quarantined three ticks ago become free.
  void tick();
  void push_free(std::uint32_t physical_page) { table_.free_pages.push_back(physical_page); }
  // Takes a free physical page for a load that maps it later; none when empty.
  std::optional<std::uint32_t> take_free();
  void upload_page_table(api::CommandBuffer& command_buffer, api::Device& device);

  // The only slice of a single-slice pool; stops the program otherwise.
  const std::shared_ptr<api::Buffer>& page_data_buffer() const;
  const std::shared_ptr<api::Buffer>& page_data_handles() const { return handles_buffer_; }
  const std::shared_ptr<api::Buffer>& page_table_buffer() const;
  const std::vector<std::shared_ptr<api::Buffer>>& slices() const { return slices_; }
  const std::shared_ptr<api::Buffer>& slice_of(std::uint32_t physical_page) const;
  std::uint64_t byte_offset_of(std::uint32_t physical_page) const {
    return layout::clusterPageByteOffset(physical_page, slice_shift_);
  }

  const ClusterPageTable& table() const { return table_; }
  const std::string& name() const { return name_; }
  std::uint32_t page_count() const { return table_.page_count; }
  std::uint32_t slice_shift() const { return slice_shift_; }
  std::uint32_t free_page_count() const { return static_cast<std::uint32_t>(table_.free_pages.size()); }
  std::uint64_t frame() const { return frame_; }
  std::size_t quarantined() const { return quarantine_.size(); }

 private:
  std::uint32_t find_range(std::uint32_t count);

  ClusterPageTable table_;
  std::string name_;
  std::uint32_t slice_shift_ = 0;
  std::vector<std::shared_ptr<api::Buffer>> slices_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> quarantine_;
  std::shared_ptr<api::Buffer> handles_buffer_;
  std::shared_ptr<api::Buffer> table_buffer_;
  std::uint64_t frame_ = 0;
};

}  // namespace tavik_cluster_world
