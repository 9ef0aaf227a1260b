#include "tavik_render_backend_api/compute_encoder.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_api {

void ComputeCommandEncoder::dispatch(const std::shared_ptr<Pipeline>& pipeline,
                                     const std::shared_ptr<DescriptorSet>& descriptor_set, std::uint32_t x,
                                     std::uint32_t y, std::uint32_t z, std::span<const std::uint32_t> push_constants) {
  if (x == 0 || y == 0 || z == 0) TAVIK_PANIC("Dispatch dimensions must be non-zero in pass {}", pipeline->name());
  record(compute_packet::Dispatch{pipeline, descriptor_set, x, y, z, PushConstants(push_constants)});
}

void ComputeCommandEncoder::dispatch_from(const std::shared_ptr<Pipeline>& pipeline,
                                          const std::shared_ptr<DescriptorSet>& descriptor_set,
                                          std::array<std::uint32_t, 3> base, std::uint32_t x, std::uint32_t y,
                                          std::uint32_t z, std::span<const std::uint32_t> push_constants) {
  if (x == 0 || y == 0 || z == 0) TAVIK_PANIC("Dispatch dimensions must be non-zero in pass {}", pipeline->name());
  if (!pipeline->dispatches_in_bands()) TAVIK_PANIC("Pipeline {} cannot be dispatched in bands", pipeline->name());
  record(compute_packet::Dispatch{pipeline, descriptor_set, x, y, z, PushConstants(push_constants), base});
}

void ComputeCommandEncoder::dispatch_indirect(const std::shared_ptr<Pipeline>& pipeline,
                                              const std::shared_ptr<DescriptorSet>& descriptor_set,
                                              const std::shared_ptr<Buffer>& indirect_buffer, std::uint64_t offset,
                                              std::span<const std::uint32_t> push_constants) {
  record(compute_packet::DispatchIndirect{pipeline, descriptor_set, indirect_buffer, offset,
                                          PushConstants(push_constants)});
}

void ComputeCommandEncoder::dispatch_graph(const std::shared_ptr<Pipeline>& pipeline,
                                           const std::shared_ptr<DescriptorSet>& descriptor_set,
                                           const std::shared_ptr<Buffer>& backing_buffer, CpuInput input,
                                           std::span<const std::uint32_t> push_constants) {
  record(compute_packet::DispatchGraph{pipeline, descriptor_set, backing_buffer, std::move(input),
                                       PushConstants(push_constants)});
}

void ComputeCommandEncoder::dispatch_graph_indirect(const std::shared_ptr<Pipeline>& pipeline,
                                                    const std::shared_ptr<DescriptorSet>& descriptor_set,
                                                    const std::shared_ptr<Buffer>& indirect_buffer,
                                                    const std::shared_ptr<Buffer>& backing_buffer,
                                                    std::span<const std::uint32_t> push_constants) {
  record(compute_packet::DispatchGraphIndirect{pipeline, descriptor_set, indirect_buffer, backing_buffer,
                                               PushConstants(push_constants)});
}

void ComputeCommandEncoder::convert_linear_algebra_matrix(
    std::span<const ConvertLinearAlgebraMatrixPacket> conversions) {
  record(compute_packet::ConvertLinearAlgebraMatrix{{conversions.begin(), conversions.end()}});
}

}  // namespace tavik_render_backend_api
