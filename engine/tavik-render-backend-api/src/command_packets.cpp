#include "tavik_render_backend_api/command_packets.hpp"

#include <tavik_foundation/panic.hpp>

#include "tavik_render_backend_api/descriptor_set.hpp"

namespace tavik_render_backend_api {

namespace {

#define TAVIK_DETAIL_NAME(variant, scope) #variant,
#define TAVIK_DETAIL_SCOPE(variant, scope) scope,

constexpr std::string_view kRenderNames[] = {TAVIK_RENDER_PACKETS(TAVIK_DETAIL_NAME)};
constexpr std::string_view kComputeNames[] = {TAVIK_COMPUTE_PACKETS(TAVIK_DETAIL_NAME)};
constexpr std::string_view kDmaNames[] = {TAVIK_DMA_PACKETS(TAVIK_DETAIL_NAME)};
constexpr std::string_view kRaytraceNames[] = {TAVIK_RAYTRACE_PACKETS(TAVIK_DETAIL_NAME)};
constexpr std::string_view kAccelerationStructureNames[] = {TAVIK_ACCELERATION_STRUCTURE_PACKETS(TAVIK_DETAIL_NAME)};
constexpr std::string_view kVideoNames[] = {TAVIK_VIDEO_PACKETS(TAVIK_DETAIL_NAME)};

constexpr std::string_view kComputeScopes[] = {TAVIK_COMPUTE_PACKETS(TAVIK_DETAIL_SCOPE)};
constexpr std::string_view kDmaScopes[] = {TAVIK_DMA_PACKETS(TAVIK_DETAIL_SCOPE)};
constexpr std::string_view kAccelerationStructureScopes[] = {TAVIK_ACCELERATION_STRUCTURE_PACKETS(TAVIK_DETAIL_SCOPE)};

#undef TAVIK_DETAIL_NAME
#undef TAVIK_DETAIL_SCOPE

template <typename Packet, std::size_t N>
std::string_view column(const Packet& packet, const std::string_view (&entries)[N]) {
  static_assert(std::variant_size_v<Packet> == N);
  return entries[packet.index()];
}

}  // namespace

std::string_view packet_name(const RenderPacket& packet) { return column(packet, kRenderNames); }
std::string_view packet_name(const ComputePacket& packet) { return column(packet, kComputeNames); }
std::string_view packet_name(const DmaPacket& packet) { return column(packet, kDmaNames); }
std::string_view packet_name(const RaytracePacket& packet) { return column(packet, kRaytraceNames); }
std::string_view packet_name(const AccelerationStructurePacket& packet) {
  return column(packet, kAccelerationStructureNames);
}
std::string_view packet_name(const VideoPacket& packet) { return column(packet, kVideoNames); }

std::string_view replay_scope_name(const ComputePacket& packet) { return column(packet, kComputeScopes); }
std::string_view replay_scope_name(const DmaPacket& packet) { return column(packet, kDmaScopes); }
std::string_view replay_scope_name(const AccelerationStructurePacket& packet) {
  return column(packet, kAccelerationStructureScopes);
}

ReplayConstants replay_constants(const DescriptorSet* descriptor_set, const PushConstants& push_constants) {
  ReplayConstants constants{};
  constants[0] = descriptor_set != nullptr ? descriptor_set->render_handle().raw() : RenderResourceHandle::kInvalid;
  const auto slots = push_constant_slots(push_constants.words());
  std::copy(slots.begin(), slots.end(), constants.begin() + 1);
  return constants;
}

void check_draw_indexed_indirect(const render_packet::DrawIndexedIndirect& packet) {
  const std::uint64_t indirect_buffer_size = packet.indirect_buffer->size_in_bytes();
  const std::uint64_t records_size = std::uint64_t{packet.max_draw_count} * sizeof(IndirectDrawIndexedArgsExt);
  const std::uint64_t offset = packet.indirect_offset_in_bytes;
  TAVIK_ASSERT(offset <= indirect_buffer_size && records_size <= indirect_buffer_size - offset,
               "The indirect draws ({} bytes at offset {}) must fit in the buffer of {} bytes", records_size, offset,
               indirect_buffer_size);
}

void check_query_resolve(const dma_packet::ResolveQueryPoolSegment& packet) {
  const auto [start, end] = packet.resolve_range;
  if (end > packet.pool->query_count()) tavik_panic("Cannot resolve pool out of range!");
  const std::uint64_t buffer_offset_in_bytes = packet.buffer_offset_in_bytes;
  TAVIK_ASSERT(buffer_offset_in_bytes % sizeof(std::uint64_t) == 0);
  const std::uint64_t results_size = end > start ? std::uint64_t{end - start} * sizeof(std::uint64_t) : 0;
  const std::uint64_t buffer_size = packet.buffer->size_in_bytes();
  TAVIK_ASSERT(buffer_offset_in_bytes <= buffer_size && results_size <= buffer_size - buffer_offset_in_bytes,
               "The query results ({} bytes at offset {}) must fit in the buffer of {} bytes", results_size,
               buffer_offset_in_bytes, buffer_size);
}

}  // namespace tavik_render_backend_api
