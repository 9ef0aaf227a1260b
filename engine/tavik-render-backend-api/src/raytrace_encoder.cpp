/*
 * Records ray-tracing dispatches as packets, one for a size given by the caller and one for a size
 * read from a buffer. Each method gathers its arguments into a single packet and passes it to
 * record.
 */
#include "tavik_render_backend_api/raytrace_encoder.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_api {

void RaytraceCommandEncoder::dispatch_rays(const std::shared_ptr<Pipeline>& pipeline,
                                           const std::shared_ptr<DescriptorSet>& descriptor_set,
                                           const std::shared_ptr<Buffer>& sbt_buffer, const SbtStrideData& sbt_strides,
                                           RayDimensions dimensions, std::span<const std::uint32_t> push_constants) {
  // One zero dimension is enough to panic, and this happens before anything is recorded. The
  // pipeline is dereferenced here just to name it in the message.
  if (dimensions.x == 0 || dimensions.y == 0 || dimensions.z == 0) {
    TAVIK_PANIC("Raytracing dispatch dimensions must be non-zero in pass: {}", pipeline->name());
  }
  record(raytrace_packet::Raytrace{pipeline, descriptor_set, sbt_buffer, sbt_strides, dimensions.x, dimensions.y,
                                   dimensions.z, PushConstants(push_constants)});
}

// Takes a buffer and an offset in place of dimensions, so the non-zero check of dispatch_rays has
// no counterpart here.
void RaytraceCommandEncoder::dispatch_rays_indirect(const std::shared_ptr<Pipeline>& pipeline,
                                                    const std::shared_ptr<DescriptorSet>& descriptor_set,
                                                    const std::shared_ptr<Buffer>& sbt_buffer,
                                                    const SbtStrideData& sbt_strides,
                                                    const std::shared_ptr<Buffer>& indirect_buffer,
                                                    std::uint64_t offset,
                                                    std::span<const std::uint32_t> push_constants) {
  // Packet values are given by position, so their order must follow the packet's fields.
  record(raytrace_packet::RaytraceIndirect{pipeline, descriptor_set, sbt_buffer, sbt_strides, indirect_buffer, offset,
                                           PushConstants(push_constants)});
}

}  // namespace tavik_render_backend_api
