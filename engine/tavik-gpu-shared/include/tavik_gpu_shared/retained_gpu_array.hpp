#pragma once
// `RetainedGpuArray<T>`: an append-mostly array kept on the CPU in pages of
// 8192 elements and mirrored into one GPU buffer, for per-instance tables whose
// indices must stay stable on the GPU. Writes record the touched index;
// `upload` copies the touched elements, merged into at most 64 runs, through
// one staging buffer. The GPU buffer holds the pages in use, never more than
// the reservation: a reservation is a ceiling, not an allocation (the default
// ones run to hundreds of megabytes, beyond what a storage binding may cover).
// When the array outgrows its buffer, the upload replaces the buffer by a
// larger one and copies every element again; indices never move. Single
// owner, render thread; no locks.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_gpu_shared::retained_gpu_array {

inline constexpr std::uint32_t kPageShift = 13;
inline constexpr std::uint32_t kPageSize = 1u << kPageShift;
// Runs closer than this many unchanged elements are copied as one.
inline constexpr std::uint32_t kMergeGap = 16;
inline constexpr std::size_t kMaxCopyRuns = 64;

struct DirtyRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend constexpr bool operator==(const DirtyRange&, const DirtyRange&) = default;
};

// Sorts and merges the recorded ranges into the runs an upload copies.
std::vector<DirtyRange> merge_dirty_ranges(std::vector<DirtyRange> dirty);

namespace detail {
struct Copy {
  std::uint64_t source_offset = 0;
  std::uint64_t destination_offset = 0;
  std::uint64_t size = 0;
};
void record_upload(std::string_view name, std::shared_ptr<tavik_render_backend_api::Buffer>& buffer,
                   std::uint64_t buffer_size, std::span<const std::byte> staging, std::span<const Copy> copies,
                   tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer);
[[noreturn]] void panic_overflow(std::string_view name, std::uint64_t reservation);
}  // namespace detail

template <typename T>
class RetainedGpuArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied bytewise");

 public:
  RetainedGpuArray(std::string name, std::uint64_t reservation, T fill_value)
      : name_(std::move(name)), reservation_(reservation), fill_value_(fill_value) {}

  std::uint32_t push(const T& value) {
    const auto index = static_cast<std::uint32_t>(len_);
    while (pages_.size() <= (index >> kPageShift)) {
      pages_.push_back(std::make_unique<Page>());
      pages_.back()->fill(fill_value_);
    }
    (*pages_[index >> kPageShift])[index & (kPageSize - 1)] = value;
    ++len_;
    if (index >= reservation_) detail::panic_overflow(name_, reservation_);
    dirty_.push_back({index, index + 1});
    return index;
  }

  void set(std::uint32_t index, const T& value) {
    slot(index) = value;
    dirty_.push_back({index, index + 1});
  }

  const T& get(std::uint32_t index) const { return const_cast<RetainedGpuArray*>(this)->slot(index); }

  // Moves the last element into `index`; true and the old index of the moved
  // element when one moved, so the caller can update what referred to it.
  std::pair<bool, std::uint32_t> swap_remove(std::uint32_t index) {
    TAVIK_ASSERT(len_ >= 1 && index < len_);
    const auto last = static_cast<std::uint32_t>(len_ - 1);
    if (index == last) {
      len_ = last;
      return {false, last};
    }
    slot(index) = slot(last);
    len_ = last;
    dirty_.push_back({index, index + 1});
    return {true, last};
  }

  void upload(tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer) {
    if (dirty_.empty()) return;
    const std::uint64_t capacity = std::min<std::uint64_t>(reservation_, std::uint64_t{pages_.size()} << kPageShift);
    if (buffer_ != nullptr && buffer_capacity_ < capacity) {
      // Outgrown: the new buffer starts empty, so everything written so far is copied.
      buffer_.reset();
      std::uint32_t end = static_cast<std::uint32_t>(len_);
      for (const DirtyRange& range : dirty_) end = std::max(end, range.end);
      dirty_ = {{0, end}};
    }
    if (buffer_ == nullptr) buffer_capacity_ = capacity;
    const std::vector<DirtyRange> runs = merge_dirty_ranges(std::exchange(dirty_, {}));
    std::vector<std::byte> staging;
    std::vector<detail::Copy> copies;
    for (const DirtyRange& run : runs) {
      const std::uint64_t source_offset = staging.size();
      for (std::uint32_t page = run.start >> kPageShift; page <= ((run.end - 1) >> kPageShift); ++page) {
        const std::uint32_t first = std::max(run.start, page << kPageShift);
        const std::uint32_t end = std::min<std::uint64_t>(run.end, (std::uint64_t{page} + 1) << kPageShift);
        if (page >= pages_.size()) tavik_foundation::panic_index_out_of_bounds(page, pages_.size());
        const auto bytes =
            std::as_bytes(std::span<const T>(*pages_[page]).subspan(first & (kPageSize - 1), end - first));
        staging.insert(staging.end(), bytes.begin(), bytes.end());
      }
      copies.push_back(
          {source_offset, std::uint64_t{run.start} * sizeof(T), std::uint64_t{run.end - run.start} * sizeof(T)});
    }
    detail::record_upload(name_, buffer_, buffer_capacity_ * sizeof(T), staging, copies, device, command_buffer);
  }

  // Absent until the first upload that had something to copy; replaced by a
  // larger one by the first upload after the array outgrows it.
  const std::shared_ptr<tavik_render_backend_api::Buffer>& buffer() const { return buffer_; }
  std::uint64_t len() const { return len_; }
  std::size_t page_count() const { return pages_.size(); }
  const std::vector<DirtyRange>& dirty() const { return dirty_; }

 private:
  using Page = std::array<T, kPageSize>;

  T& slot(std::uint32_t index) {
    const std::uint32_t page = index >> kPageShift;
    if (page >= pages_.size()) tavik_foundation::panic_index_out_of_bounds(page, pages_.size());
    return (*pages_[page])[index & (kPageSize - 1)];
  }

  std::string name_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::uint64_t len_ = 0;
  std::uint64_t reservation_;
  T fill_value_;
  std::vector<DirtyRange> dirty_;
  std::shared_ptr<tavik_render_backend_api::Buffer> buffer_;
  std::uint64_t buffer_capacity_ = 0;  // elements
};

}  // namespace tavik_gpu_shared::retained_gpu_array
