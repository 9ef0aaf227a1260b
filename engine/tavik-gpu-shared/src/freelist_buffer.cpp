/*
 * Tracks which elements of a CPU array have changed and brings its GPU copy up to date with as
 * little copying as the case allows. Each update either re-creates the buffer from the whole
 * array, moves the old contents into a resized buffer and patches that, patches in place, or does
 * nothing. A patch packs the dirty elements back to back into a staging buffer, and an encoding
 * per group of 32 words tells the compute kernel where each word belongs. Packing and encoding
 * walk the same sorted, non-empty ranges in the same order, which is what makes the offsets match
 * the data.
 */
#include "tavik_gpu_shared/freelist_buffer.hpp"

#include <algorithm>
#include <optional>

#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_gpu_shared::freelist_buffer {

namespace api = tavik_render_backend_api;

// Only the range just before the insertion point can reach the new one from the left; to the
// right, ranges are absorbed as long as they start at or before the growing end. Adding [4, 6) to
// [0, 4), [6, 8), [10, 12) gives [0, 8), [10, 12).
void RangeList::add(IndexRange range) {
  // Empty ranges must never be stored: the patch encoding relies on every range holding at least
  // one word.
  if (range.start >= range.end) return;
  auto next = std::upper_bound(ranges_.begin(), ranges_.end(), range.start,
                               [](std::uint64_t start, const IndexRange& r) { return start < r.start; });
  auto first = next;
  if (next != ranges_.begin() && std::prev(next)->end >= range.start) first = std::prev(next);
  auto last = next;
  std::uint64_t start = range.start;
  std::uint64_t end = range.end;
  if (first != next) {
    start = std::min(start, first->start);
    end = std::max(end, first->end);
  }
  while (last != ranges_.end() && last->start <= end) {
    end = std::max(end, last->end);
    ++last;
  }
  // Nothing overlapped or touched, so the range is inserted on its own; otherwise the first
  // absorbed range is overwritten and the rest are erased.
  if (first == last) {
    ranges_.insert(first, {start, end});
    return;
  }
  *first = {start, end};
  ranges_.erase(std::next(first), last);
}

std::uint64_t RangeList::total() const {
  std::uint64_t total = 0;
  for (const IndexRange& r : ranges_) total += r.length();
  return total;
}

// With one word per element, [10, 14) and [20, 60) take staging words 0 to 3 and 4 to 43, which
// makes 2 groups. Group 0 stores offset 10, then the delta 6, with flags 17 (bits 0 and 4); group
// 1 stores offset 48 with flags 1. Staging word 4 thus goes to 10 + 6 + 4 = 20, and word 32 to 48.
PatchEncoding encode_patch(std::span<const IndexRange> dirty_ranges, std::uint32_t words_per_element) {
  const std::uint64_t w = words_per_element;
  std::vector<std::uint64_t> begin_word;
  std::uint64_t words = 0;
  for (const IndexRange& r : dirty_ranges) {
    begin_word.push_back(words);
    words += r.length() * w;
  }
  PatchEncoding patch;
  patch.total_words = static_cast<std::uint32_t>(words);
  patch.groups = static_cast<std::uint32_t>((words + 31) / 32);
  const auto end_word = [&](std::size_t r) { return begin_word[r] + dirty_ranges[r].length() * w; };
  // Destination of the group's word 0 had range r covered it, minus nothing:
  // start * W + 32g - (staging word where r begins), modulo 2^32.
  const auto value = [&](std::size_t r, std::uint64_t group_word) {
    return static_cast<std::uint32_t>(dirty_ranges[r].start * w + group_word - begin_word[r]);
  };
  // The range index carries over from group to group, so the ranges are walked once in total.
  std::size_t j = 0;
  for (std::uint32_t g = 0; g < patch.groups; ++g) {
    TAVIK_PROFILE_SCOPE("Dirty data group");
    const std::uint64_t group_word = 32ull * g;
    while (end_word(j) <= group_word) ++j;
    const auto base = static_cast<std::uint32_t>(patch.offsets.size());
    patch.offsets.push_back(value(j, group_word));
    std::uint32_t flags = 1;
    while (end_word(j) < group_word + 32 && j + 1 < dirty_ranges.size()) {
      // The skip above and the loop condition keep this between 1 and 31, so each further range in
      // the group gets its own bit and bit 0 stays with the first offset.
      const auto k = static_cast<std::uint32_t>(end_word(j) - group_word);
      // Stored as a difference from the previous offset, so summing a group's entries up to a
      // word's last set flag gives that word's base.
      patch.offsets.push_back(value(j + 1, group_word) - value(j, group_word));
      flags |= 1u << k;
      ++j;
    }
    patch.offset_data.push_back(flags);
    patch.offset_data.push_back(base);
  }
  return patch;
}

namespace detail {

namespace {

constexpr api::BufferCreateDesc kGpuStorage{.location = api::MemoryLocation::GpuOnly,
                                            .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kUploadStorage{.location = api::MemoryLocation::CpuToGpu,
                                               .usage = api::BufferUsage::Storage};

std::shared_ptr<api::Buffer> upload_words(api::Device& device, std::string_view name,
                                          std::span<const std::uint32_t> words) {
  return device.create_buffer_with_data(name, kUploadStorage, std::as_bytes(words));
}

void record_patch(GpuMirror& mirror, std::span<const std::byte> data, std::uint64_t element_size, api::Device& device,
                  api::CommandBuffer& command_buffer) {
  TAVIK_PROFILE_SCOPE("Dirty data preparation");
  const auto& dirty = mirror.dirty_ranges.ranges();
  std::vector<std::byte> staging;
  staging.reserve(mirror.dirty_ranges.total() * element_size);
  for (const IndexRange& r : dirty) {
    // `mark_dirty` accepts ranges unchecked, so one reaching past the array is only caught here,
    // before its bytes are read.
    if (r.end * element_size > data.size()) {
      tavik_foundation::panic_index_out_of_bounds(r.end - 1, data.size() / element_size);
    }
    const auto bytes = data.subspan(r.start * element_size, r.length() * element_size);
    staging.insert(staging.end(), bytes.begin(), bytes.end());
  }
  const PatchEncoding patch = encode_patch(dirty, static_cast<std::uint32_t>(element_size / 4));
  auto offset_data = upload_words(device, "FreelistBuffer offset data", patch.offset_data);
  auto offsets = upload_words(device, "FreelistBuffer offsets", patch.offsets);
  auto staged = device.create_buffer_with_data("FreelistBuffer staging buffer", kUploadStorage, staging);
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(mirror.pipeline)
                                            .bind_buffer(0, std::move(offset_data))
                                            .bind_buffer(1, std::move(offsets))
                                            .bind_buffer(2, std::move(staged))
                                            .bind_rw_buffer(3, mirror.buffer),
                                        command_buffer);
  auto compute = command_buffer.begin_compute();
  const std::uint32_t total_words = patch.total_words;
  // The last group may be partly filled, so the word count goes along as a push constant: 44 words
  // still dispatch 2 groups of 32.
  compute->dispatch(mirror.pipeline, set, patch.groups, 1, 1, std::span(&total_words, 1));
  command_buffer.end_compute(std::move(compute));
}

}  // namespace

void update(GpuMirror& mirror, std::span<const std::byte> data, std::uint64_t element_size, api::Device& device,
            api::CommandBuffer& command_buffer) {
  TAVIK_PROFILE_SCOPE("FreelistBuffer::update");
  const std::uint64_t dirty = mirror.dirty_ranges.total();
  const std::uint64_t capacity = data.size() / element_size;
  const std::uint64_t half = capacity / 2;
  // Without the patch kernel (owners on devices that only record) every change re-creates the buffer.
  const bool whole = mirror.pipeline == nullptr && dirty > 0;
  if (mirror.capacity_changed || dirty > half || whole) {
    // Once more than half the elements are dirty the whole array is uploaded instead, unless the
    // owner asked for patches only. A missing buffer leaves no choice, as there is nothing to
    // patch.
    if ((dirty > half && !mirror.patch_only) || mirror.buffer == nullptr || whole) {
      // Graphics APIs reject empty buffers: an empty array has no GPU side yet.
      if (capacity == 0) return;
      mirror.buffer = device.create_buffer_with_data(mirror.name, kGpuStorage, data);
      mirror.dirty_ranges.clear();
      mirror.capacity_changed = false;
      return;
    }
    // If a full array of 100 elements grows to 150 for 10 new ones, only 10 of 150 are dirty, so
    // the old 100 are copied on the GPU and elements 100 to 149 are patched. The copy has to be
    // recorded before the patch, or it would overwrite patched elements with old contents.
    const std::uint64_t old_capacity = mirror.buffer->size_in_bytes() / element_size;
    auto resized = device.create_buffer(mirror.name, capacity * element_size, kGpuStorage);
    auto dma = command_buffer.begin_dma();
    dma->copy_buffer_to_buffer(mirror.buffer, resized);
    command_buffer.end_dma(std::move(dma));
    mirror.buffer = std::move(resized);
    mirror.capacity_changed = false;
    // The grown tail has no GPU contents yet; patch it from the CPU array so
    // free slots read back as the fill value rather than uninitialised memory.
    mirror.dirty_ranges.add({old_capacity, capacity});
  }
  if (mirror.dirty_ranges.empty()) return;
  record_patch(mirror, data, element_size, device, command_buffer);
  // Cleared only after the patch is recorded, since the packing and the encoding both read these
  // ranges.
  mirror.dirty_ranges.clear();
}

}  // namespace detail

}  // namespace tavik_gpu_shared::freelist_buffer
