#pragma once
// `QueryPool`: a Direct3D 12 timestamp query heap. Timestamp packets write its
// queries, resolve packets copy them as 64-bit ticks into a buffer, and
// `read_timestamps` turns the ticks read at the caller's offset into
// nanoseconds with the queue's timestamp frequency. Shared; immutable after
// creation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tavik_render_backend_api/device.hpp>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

class QueryPool final : public api::QueryPool {
 public:
  // Timestamps only: acceleration-structure sizes come from post-build information.
  QueryPool(ID3D12Device* device, api::QueryType type, std::uint32_t count);

  std::string debug_text() const override;
  std::optional<std::vector<std::uint64_t>> read_timestamps(const api::Queue& queue, const api::Buffer& buffer,
                                                            std::uint64_t offset,
                                                            std::optional<QueryRange> range) const override;
  std::uint32_t query_count() const override { return count_; }

  ID3D12QueryHeap* native() const { return heap_.get(); }

 private:
  ComPtr<ID3D12QueryHeap> heap_;
  std::uint32_t count_;
};

// Ticks of a clock running at `frequency` per second as nanoseconds, the
// largest value where they do not fit.
std::uint64_t ticks_to_nanoseconds(std::uint64_t ticks, std::uint64_t frequency);

}  // namespace tavik_render_backend_dx12
