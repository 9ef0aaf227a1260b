/*
 * Creates timestamp query heaps and converts resolved ticks to nanoseconds on the CPU. Reading
 * needs the queue for its clock frequency and a mappable buffer that already holds the resolved
 * values; nothing here waits for the GPU, so the caller must make sure the resolve has finished.
 */
#include "query_pool.hpp"

#include <tavik_foundation/panic.hpp>

#include <cstring>
#include <limits>

#include "queue.hpp"

namespace tavik_render_backend_dx12 {

QueryPool::QueryPool(ID3D12Device* device, api::QueryType type, std::uint32_t count) : count_(count) {
  if (type != api::QueryType::Timestamp) {
    tavik_panic(
        "There is no compacted size query, this is retrieved from "
        "D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC");
  }
  D3D12_QUERY_HEAP_DESC desc{};
  desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
  desc.Count = count;
  desc.NodeMask = 1;
  check(device->CreateQueryHeap(&desc, IID_ID3D12QueryHeap, heap_.put()), "Query heap creation: {}");
  if (!heap_) tavik_panic("CreateQueryHeap did not set output QueryHeap");
}

std::string QueryPool::debug_text() const {
  return fmt::format("ID3D12QueryHeap({}) (query_count {})", static_cast<const void*>(heap_.get()), count_);
}

std::uint64_t ticks_to_nanoseconds(std::uint64_t ticks, std::uint64_t frequency) {
  const double nanoseconds = static_cast<double>(ticks) * (1e9 / static_cast<double>(frequency));
  // Written as a negation so that NaN also gives 0: zero ticks at frequency 0 multiply zero by
  // infinity.
  if (!(nanoseconds >= 0)) return 0;
  // The literal rounds to 2^64 as a double, so every value below it fits the cast.
  if (nanoseconds >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(nanoseconds);
}

std::optional<std::vector<std::uint64_t>> QueryPool::read_timestamps(const api::Queue& queue, const api::Buffer& buffer,
                                                                     std::uint64_t offset,
                                                                     std::optional<QueryRange> range) const {
  const auto& native_queue = api::downcast<Queue>(queue);
  UINT64 frequency = 0;
  check(native_queue.native()->GetTimestampFrequency(&frequency), "Timestamp frequency: {}");
  // Without a range, all queries of the pool are read.
  const QueryRange read = range.value_or(QueryRange{0, count_});
  TAVIK_ASSERT(read.start <= read.end && read.end <= count_, "query range {}..{} outside {} queries", read.start,
               read.end, count_);
  // Each timestamp takes 8 bytes: range 2..5 at offset 16 reads 24 bytes, and query 2 is the value
  // at byte 16.
  const std::uint64_t length = std::uint64_t{read.end - read.start} * 8;
  TAVIK_ASSERT(offset + length <= buffer.size_in_bytes(), "timestamps past the end of the buffer");
  auto mapped = const_cast<api::Buffer&>(buffer).mapped_contents_unchecked();
  // An empty mapping gives no result instead of an empty list.
  if (mapped.empty()) return std::nullopt;
  // The values sit at the offset the resolve wrote them to, query start first.
  std::vector<std::uint64_t> nanoseconds;
  for (std::uint64_t i = 0; i < read.end - read.start; ++i) {
    std::uint64_t ticks = 0;
    // Copying bytes avoids any alignment demand on the caller's offset.
    std::memcpy(&ticks, mapped.data() + offset + i * 8, sizeof ticks);
    nanoseconds.push_back(ticks_to_nanoseconds(ticks, frequency));
  }
  return nanoseconds;
}

}  // namespace tavik_render_backend_dx12
