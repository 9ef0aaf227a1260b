#pragma once
// `FreelistBuffer<T>`: a growable CPU array of fixed-size elements mirrored in
// one GPU buffer. Owners (mesh tables, acceleration-structure composers)
// allocate contiguous ranges first fit, change them in place and give them
// back; once per frame `update` makes the GPU buffer current, copying only the
// changed elements through the `patch_freelist_buffer` compute kernel when few
// changed. Single owner, render thread only; no locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_gpu_shared::freelist_buffer {

// Elements offset to offset + count - 1.
struct FreelistRange {
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  friend constexpr bool operator==(const FreelistRange&, const FreelistRange&) = default;
};

// Half-open [start, end) of element indices.
struct IndexRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t length() const { return end - start; }
  friend constexpr bool operator==(const IndexRange&, const IndexRange&) = default;
};

// Ranges sorted by start, never overlapping or touching: adding keeps the union merged.
class RangeList {
 public:
  void add(IndexRange range);
  const std::vector<IndexRange>& ranges() const { return ranges_; }
  std::vector<IndexRange>& ranges_mut() { return ranges_; }
  std::uint64_t total() const;
  bool empty() const { return ranges_.empty(); }
  void clear() { ranges_.clear(); }

 private:
  std::vector<IndexRange> ranges_;
};

// The GPU form of one patch: per group of 32 staging words {flags, first
// offset index}, the offsets, and the word and group counts.
struct PatchEncoding {
  std::vector<std::uint32_t> offset_data;
  std::vector<std::uint32_t> offsets;
  std::uint32_t total_words = 0;
  std::uint32_t groups = 0;
};
PatchEncoding encode_patch(std::span<const IndexRange> dirty_ranges, std::uint32_t words_per_element);

namespace detail {

// What `update` works on, independent of the element type.
struct GpuMirror {
  std::string name;
  std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline;
  std::shared_ptr<tavik_render_backend_api::Buffer> buffer;
  RangeList dirty_ranges;
  bool capacity_changed = true;
  bool patch_only = false;
};

void update(GpuMirror& mirror, std::span<const std::byte> data, std::uint64_t element_size,
            tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer);

}  // namespace detail

template <typename T>
class FreelistBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied bytewise");
  static_assert(sizeof(T) % 4 == 0, "the GPU patch moves 32-bit words");

 public:
  FreelistBuffer(std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline, std::string name, T fill_value,
                 std::uint64_t initial_capacity, bool patch_only)
      : data_(initial_capacity, fill_value), fill_value_(fill_value) {
    mirror_.name = std::move(name);
    mirror_.pipeline = std::move(pipeline);
    mirror_.patch_only = patch_only;
    free_ranges_.add({0, initial_capacity});
  }

  FreelistRange insert(std::span<const T> values) {
    const std::uint64_t n = values.size();
    if (n == 0) tavik_panic("Cannot insert an empty slice.");
    allocated_count_ += n;
    auto& free = free_ranges_.ranges_mut();
    std::size_t taken = free.size();
    for (std::size_t i = 0; i < free.size(); ++i) {
      if (free[i].length() >= n) {
        taken = i;
        break;
      }
    }
    if (taken == free.size()) {
      grow(n);
      taken = free.size() - 1;
    }
    const std::uint64_t offset = free[taken].start;
    if (free[taken].length() == n) {
      free.erase(free.begin() + static_cast<std::ptrdiff_t>(taken));
    } else {
      free[taken].start += n;
    }
    mirror_.dirty_ranges.add({offset, offset + n});
    std::copy(values.begin(), values.end(), data_.begin() + static_cast<std::ptrdiff_t>(offset));
    return {offset, n};
  }

  std::span<T> get_mut(FreelistRange range) {
    if (range.offset > data_.size() || range.count > data_.size() - range.offset) {
      tavik_foundation::panic_index_out_of_bounds(range.offset + range.count, data_.size());
    }
    mark_dirty(range);
    return std::span<T>(data_).subspan(range.offset, range.count);
  }

  void mark_dirty(FreelistRange range) { mirror_.dirty_ranges.add({range.offset, range.offset + range.count}); }

  void remove(FreelistRange range) {
    allocated_count_ -= range.count;
    free_ranges_.add({range.offset, range.offset + range.count});
  }

  // Records the copies and the patch dispatch that make the GPU buffer current.
  void update(tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer) {
    detail::update(mirror_, std::as_bytes(std::span<const T>(data_)), sizeof(T), device, command_buffer);
  }

  // Absent before the first update; may be a new object after each update.
  const std::shared_ptr<tavik_render_backend_api::Buffer>& buffer() const { return mirror_.buffer; }
  std::span<const T> data() const { return data_; }
  std::uint64_t capacity() const { return data_.size(); }
  std::uint64_t allocated_count() const { return allocated_count_; }
  const RangeList& free_ranges() const { return free_ranges_; }
  const RangeList& dirty_ranges() const { return mirror_.dirty_ranges; }
  bool capacity_changed() const { return mirror_.capacity_changed; }

 private:
  void grow(std::uint64_t n) {
    const std::uint64_t capacity = data_.size();
    const std::uint64_t new_capacity = capacity + std::max(n, (capacity + 1) / 2);
    auto& free = free_ranges_.ranges_mut();
    if (!free.empty() && free.back().end == capacity) {
      free.back().end = new_capacity;
    } else {
      free.push_back({capacity, new_capacity});
    }
    data_.resize(new_capacity, fill_value_);
    mirror_.capacity_changed = true;
  }

  std::vector<T> data_;
  T fill_value_;
  RangeList free_ranges_;
  std::uint64_t allocated_count_ = 0;
  detail::GpuMirror mirror_;
};

}  // namespace tavik_gpu_shared::freelist_buffer
