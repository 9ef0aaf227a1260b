#pragma once
// The packets command encoders record and back ends replay: one packet per
// recording call, in call order, holding shared references to the GPU objects
// it names (so they outlive the packet) and copies of every scalar. The six
// packet kinds (render, compute, DMA, ray tracing, acceleration structure,
// video) are tagged unions declared by the table below; the records packets
// carry and the GPU-buffer layouts indirect packets read follow it. Packets are
// plain values, never changed after recording.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/build_requests.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/keep_alive_resource.hpp"
#include "tavik_render_backend_api/linear_algebra.hpp"
#include "tavik_render_backend_api/push_constants.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"
#include "tavik_render_backend_api/video_decode_records.hpp"

namespace tavik_render_backend_api {

// ---------------------------------------------------------------------------
// The packet table: every variant of every packet kind, in declaration order,
// with the fixed name of the command-buffer scope its replay runs in ("" when
// it has none, or when the scope is named after the packet's pipeline or is
// the back end's own). The variants, `packet_name` and `replay_scope_name`
// are derived from it; adding a packet is one row here plus its record below.
// ---------------------------------------------------------------------------

#define TAVIK_RENDER_PACKETS(X) \
  X(Timestamp, "")              \
  X(Scissor, "")                \
  X(DrawIndexed, "")            \
  X(Draw, "")                   \
  X(DrawIndexedIndirect, "")    \
  X(DispatchMeshIndirect, "")   \
  X(DispatchMesh, "")           \
  X(SetStencilReference, "")

#define TAVIK_COMPUTE_PACKETS(X) \
  X(Timestamp, "")               \
  X(Dispatch, "")                \
  X(DispatchIndirect, "")        \
  X(DispatchGraph, "")           \
  X(DispatchGraphIndirect, "")   \
  X(ConvertLinearAlgebraMatrix, "Convert Linear Algebra Matrix")

#define TAVIK_DMA_PACKETS(X)                                                \
  X(Timestamp, "")                                                          \
  X(ManuallyKeepAlive, "")                                                  \
  X(Fill, "Fill buffer")                                                    \
  X(Clear, "DMA clear texture")                                             \
  X(FinalBlit, "Final blit")                                                \
  X(CopyBufferToTexture, "Copy buffer to texture")                          \
  X(CopyTextureToBuffer, "Copy texture to buffer")                          \
  X(CopyBufferToTextureSubresource, "Copy buffer to texture (subresource)") \
  X(CopyTextureSubresourceToBuffer, "Copy texture subresource to buffer")   \
  X(CopyBufferToBuffer, "Copy buffer to buffer")                            \
  X(MarkBufferForReadback, "")                                              \
  X(ResolveQueryPoolSegment, "")                                            \
  X(ResetQueryPool, "")                                                     \
  X(MsaaResolve, "Msaa resolve")

#define TAVIK_RAYTRACE_PACKETS(X) \
  X(Timestamp, "")                \
  X(Raytrace, "")                 \
  X(RaytraceIndirect, "")

// The bottom-level refit, the cluster bottom-level build and the partitioned
// build name their scopes per back end or from their inputs.
#define TAVIK_ACCELERATION_STRUCTURE_PACKETS(X)                               \
  X(Timestamp, "")                                                            \
  X(BatchBuildOpacityMicromapArray, "batch build OMMs")                       \
  X(BatchBuildBottomLevel, "batch build blases")                              \
  X(BatchRefitBottomLevel, "")                                                \
  X(CompactBottomLevel, "compact blas")                                       \
  X(CompactTopLevel, "compact tlas")                                          \
  X(BuildTopLevel, "build tlas")                                              \
  X(RefitTopLevel, "Refit tlas")                                              \
  X(WriteBlasCompactedSize, "")                                               \
  X(WriteTlasCompactedSize, "")                                               \
  X(BuildClusterAccelerationStructures, "batch build CLAS")                   \
  X(BuildClusterBottomLevel, "")                                              \
  X(BuildPartitionedTopLevel, "")                                             \
  X(BuildClusterTemplateAccelerationStructures, "batch build CLAS templates") \
  X(InstantiateClusterAccelerationStructures, "instantiate CLAS")

#define TAVIK_VIDEO_PACKETS(X) \
  X(Timestamp, "")             \
  X(DecodeFrame, "")           \
  X(ResetSession, "")

// ---------------------------------------------------------------------------
// Records shared by the packets.
// ---------------------------------------------------------------------------

// Makes the GPU write its timestamp into query `index` of `query_pool` when
// execution reaches this point of the stream.
struct TimestampPacket {
  std::shared_ptr<QueryPool> query_pool;
  std::uint32_t index = 0;
};

// Where the whole-texture image (all mips, padded layout of
// `TextureCreateDesc::size_in_bytes`) starts in the buffer.
struct TextureCopyDesc {
  std::uint64_t buffer_offset_in_bytes = 0;
  friend constexpr bool operator==(const TextureCopyDesc&, const TextureCopyDesc&) = default;
};

inline constexpr std::uint32_t TEXTURE_ROW_PITCH_ALIGNMENT = 256;

struct TextureSubresourceCopyDesc {
  TextureBox texture_box;
  std::uint32_t first_layer = 0;
  std::uint32_t layer_count = 1;
  std::uint32_t mip_level = 0;
  std::uint32_t plane = 0;
  std::uint64_t buffer_offset_in_bytes = 0;
  // Absent: one row of the box rounded up to TEXTURE_ROW_PITCH_ALIGNMENT (see
  // `subresource_copy_row_pitch_in_bytes`). Present: a multiple of it.
  std::optional<std::uint32_t> buffer_row_pitch_in_bytes;
  friend constexpr bool operator==(const TextureSubresourceCopyDesc&, const TextureSubresourceCopyDesc&) = default;
};

// Work-graph input given by the CPU: `num_records` records, `record_stride_in_bytes` apart.
struct CpuInput {
  std::uint32_t entry_point_idx = 0;
  std::vector<std::byte> records;
  std::uint32_t num_records = 0;
  std::uint64_t record_stride_in_bytes = 0;
};

struct ConvertLinearAlgebraMatrixPacket {
  std::shared_ptr<Buffer> src;
  std::shared_ptr<Buffer> dst;
  MatrixSrcDesc src_desc;
  MatrixDstDesc dst_desc;
};

// Queries `start` to `end - 1`.
struct QueryRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend constexpr bool operator==(const QueryRange&, const QueryRange&) = default;
};

// ---------------------------------------------------------------------------
// Packet records, by kind. `push_constants` left empty sets no words of its
// own: replay hands the shaders zeros (see `replay_constants`).
// ---------------------------------------------------------------------------

namespace render_packet {
using Timestamp = TimestampPacket;
// Left `x`, top `y`, right x + width, bottom y + height, for the following draws.
struct Scissor {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct DrawIndexed {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  IndexFormat index_type = IndexFormat::Uint32;
  std::shared_ptr<Buffer> index_buffer;
  std::uint32_t index_count = 0;
  std::uint64_t index_offset = 0;  // bytes into the index buffer
  std::uint32_t instance_count = 0;
  PushConstants push_constants;
};
struct Draw {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::uint32_t vertex_count = 0;
  std::uint32_t instance_count = 0;
  PushConstants push_constants;
};
// Up to `max_draw_count` `IndirectDrawIndexedArgsExt` records from byte
// `indirect_offset_in_bytes` of `indirect_buffer`; with a count buffer, the
// u32 at its byte `count_offset_in_bytes`, capped.
struct DrawIndexedIndirect {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  IndexFormat index_format = IndexFormat::Uint32;
  std::shared_ptr<Buffer> index_buffer;
  std::uint64_t index_offset_in_bytes = 0;
  std::shared_ptr<Buffer> indirect_buffer;
  std::shared_ptr<Buffer> count_buffer;  // may be null
  std::uint32_t max_draw_count = 0;
  PushConstants push_constants;
  std::uint64_t indirect_offset_in_bytes = 0;
  std::uint64_t count_offset_in_bytes = 0;
};
struct DispatchMeshIndirect {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::shared_ptr<Buffer> indirect_buffer;
  std::shared_ptr<Buffer> count_buffer;  // may be null
  std::uint32_t max_draw_count = 0;
  PushConstants push_constants;
  std::uint64_t indirect_offset_in_bytes = 0;
  std::uint64_t count_offset_in_bytes = 0;
};
struct DispatchMesh {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::uint32_t x = 0, y = 0, z = 0;
  PushConstants push_constants;
};
struct SetStencilReference {
  std::uint32_t value = 0;
};
}  // namespace render_packet

namespace compute_packet {
using Timestamp = TimestampPacket;
// `x`, `y`, `z` groups from group `base` on (the shader's ids count from `base`).
struct Dispatch {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::uint32_t x = 0, y = 0, z = 0;
  PushConstants push_constants;
  std::array<std::uint32_t, 3> base{};
};
// Group counts are the `IndirectDispatchArgs` at byte `offset`.
struct DispatchIndirect {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::shared_ptr<Buffer> indirect_buffer;
  std::uint64_t offset = 0;
  PushConstants push_constants;
};
struct DispatchGraph {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::shared_ptr<Buffer> backing_buffer;
  CpuInput desc;
  PushConstants push_constants;
};
struct DispatchGraphIndirect {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::shared_ptr<Buffer> indirect_buffer;
  std::shared_ptr<Buffer> backing_buffer;
  PushConstants push_constants;
};
// Converted in list order, as one batch.
struct ConvertLinearAlgebraMatrix {
  std::vector<ConvertLinearAlgebraMatrixPacket> conversion_descs;
};
}  // namespace compute_packet

namespace dma_packet {
using Timestamp = TimestampPacket;
// No GPU command: only holds the reference until the command buffer retires.
struct ManuallyKeepAlive {
  KeepAliveResource resource;
};
// `data` into every 32-bit word of the whole buffer.
struct Fill {
  std::shared_ptr<Buffer> buffer;
  std::uint32_t data = 0;
};
// To the clear value of the texture's description.
struct Clear {
  std::shared_ptr<Texture> texture;
};
struct FinalBlit {
  std::shared_ptr<Texture> src;
  std::shared_ptr<Texture> dst;
};
struct CopyBufferToTexture {
  std::shared_ptr<Buffer> src;
  std::shared_ptr<Texture> dst;
  TextureCopyDesc texture_copy_desc;
};
struct CopyTextureToBuffer {
  std::shared_ptr<Texture> src;
  std::shared_ptr<Buffer> dst;
  TextureCopyDesc texture_copy_desc;
};
struct CopyBufferToTextureSubresource {
  std::shared_ptr<Buffer> src;
  std::shared_ptr<Texture> dst;
  TextureSubresourceCopyDesc subresource_desc;
};
struct CopyTextureSubresourceToBuffer {
  std::shared_ptr<Texture> src;
  std::shared_ptr<Buffer> dst;
  TextureSubresourceCopyDesc subresource_desc;
};
struct CopyBufferToBuffer {
  std::shared_ptr<Buffer> src;
  std::uint64_t src_offset_in_bytes = 0;
  std::shared_ptr<Buffer> dst;
  std::uint64_t dst_offset_in_bytes = 0;
  std::uint64_t size_in_bytes = 0;
};
// No GPU command: the command buffer reads `dst` back after completion.
struct MarkBufferForReadback {
  std::shared_ptr<Buffer> dst;
};
// Query start + i as a u64 at `buffer_offset_in_bytes` + 8 × i.
struct ResolveQueryPoolSegment {
  std::shared_ptr<QueryPool> pool;
  std::shared_ptr<Buffer> buffer;
  QueryRange resolve_range;
  std::uint64_t buffer_offset_in_bytes = 0;
};
struct ResetQueryPool {
  std::shared_ptr<QueryPool> query_pool;
};
// Subresource 0 of multisampled `src` into subresource 0 of `dst`, in `dst`'s format.
struct MsaaResolve {
  std::shared_ptr<Texture> src;
  std::shared_ptr<Texture> dst;
};
}  // namespace dma_packet

namespace raytrace_packet {
using Timestamp = TimestampPacket;
// The four start addresses of `sbt_strides` are offsets into `sbt_buffer`.
struct Raytrace {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::shared_ptr<Buffer> sbt_buffer;
  SbtStrideData sbt_strides;
  std::uint32_t x = 0, y = 0, z = 0;
  PushConstants push_constants;
};
// Dimensions are the `IndirectRayDimensions` at byte `offset`, read at execution.
struct RaytraceIndirect {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<DescriptorSet> descriptor_set;
  std::shared_ptr<Buffer> sbt_buffer;
  SbtStrideData sbt_strides;
  std::shared_ptr<Buffer> indirect_buffer;
  std::uint64_t offset = 0;
  PushConstants push_constants;
};
}  // namespace raytrace_packet

namespace acceleration_structure_packet {
using Timestamp = TimestampPacket;
struct BatchBuildOpacityMicromapArray {
  std::vector<OpacityMicromapArrayBuildRequest> build_requests;
  std::shared_ptr<Buffer> scratch;
};
struct BatchBuildBottomLevel {
  std::vector<BottomLevelBuildRequest> build_requests;
  std::shared_ptr<Buffer> scratch;
};
struct BatchRefitBottomLevel {
  std::vector<BottomLevelRefit> refit_requests;
  std::shared_ptr<Buffer> scratch;
};
struct CompactBottomLevel {
  std::shared_ptr<BottomLevelAccelerationStructure> blas;
  std::shared_ptr<BottomLevelAccelerationStructure> compacted_blas;
};
struct CompactTopLevel {
  std::shared_ptr<TopLevelAccelerationStructure> tlas;
  std::shared_ptr<TopLevelAccelerationStructure> compacted_tlas;
};
struct BuildTopLevel {
  TopLevelBuildRequest build_request;
  std::shared_ptr<Buffer> scratch;
};
struct RefitTopLevel {
  TopLevelBuildRequest refit_request;
  std::shared_ptr<TopLevelAccelerationStructure> dst_tlas;  // null: in place
  std::shared_ptr<Buffer> scratch;
};
struct WriteBlasCompactedSize {
  std::vector<std::shared_ptr<BottomLevelAccelerationStructure>> blases;
  std::shared_ptr<AccelerationStructurePropertiesReadback> acceleration_structure_properties_readback;
};
struct WriteTlasCompactedSize {
  std::shared_ptr<TopLevelAccelerationStructure> tlas;
  std::shared_ptr<AccelerationStructurePropertiesReadback> acceleration_structure_properties_readback;
};
struct BuildClusterAccelerationStructures {
  std::vector<ClasBuildRequest> requests;
  std::shared_ptr<Buffer> scratch;
};
struct BuildClusterBottomLevel {
  ClusterBlasBuildRequest request;
  std::shared_ptr<Buffer> scratch;
};
struct BuildPartitionedTopLevel {
  PartitionedTopLevelBuildRequest request;
  std::shared_ptr<Buffer> scratch;
};
struct BuildClusterTemplateAccelerationStructures {
  std::vector<ClasTemplateBuildRequest> requests;
  std::shared_ptr<Buffer> scratch;
};
struct InstantiateClusterAccelerationStructures {
  std::vector<ClasInstantiateBuildRequest> requests;
  std::shared_ptr<Buffer> scratch;
};
}  // namespace acceleration_structure_packet

namespace video_packet {
using Timestamp = TimestampPacket;
struct DecodeFrame {
  VideoDecodeFrameDesc desc;
};
struct ResetSession {
  std::shared_ptr<VideoSession> session;
};
}  // namespace video_packet

// ---------------------------------------------------------------------------
// The packet kinds, derived from the table.
// ---------------------------------------------------------------------------

namespace detail {
template <typename Placeholder, typename... Alternatives>
struct PacketVariant {
  using type = std::variant<Alternatives...>;
};
}  // namespace detail

#define TAVIK_DETAIL_RENDER_ALTERNATIVE(variant, scope) , render_packet::variant
#define TAVIK_DETAIL_COMPUTE_ALTERNATIVE(variant, scope) , compute_packet::variant
#define TAVIK_DETAIL_DMA_ALTERNATIVE(variant, scope) , dma_packet::variant
#define TAVIK_DETAIL_RAYTRACE_ALTERNATIVE(variant, scope) , raytrace_packet::variant
#define TAVIK_DETAIL_AS_ALTERNATIVE(variant, scope) , acceleration_structure_packet::variant
#define TAVIK_DETAIL_VIDEO_ALTERNATIVE(variant, scope) , video_packet::variant

using RenderPacket = detail::PacketVariant<void TAVIK_RENDER_PACKETS(TAVIK_DETAIL_RENDER_ALTERNATIVE)>::type;
using ComputePacket = detail::PacketVariant<void TAVIK_COMPUTE_PACKETS(TAVIK_DETAIL_COMPUTE_ALTERNATIVE)>::type;
using DmaPacket = detail::PacketVariant<void TAVIK_DMA_PACKETS(TAVIK_DETAIL_DMA_ALTERNATIVE)>::type;
using RaytracePacket = detail::PacketVariant<void TAVIK_RAYTRACE_PACKETS(TAVIK_DETAIL_RAYTRACE_ALTERNATIVE)>::type;
using AccelerationStructurePacket =
    detail::PacketVariant<void TAVIK_ACCELERATION_STRUCTURE_PACKETS(TAVIK_DETAIL_AS_ALTERNATIVE)>::type;
using VideoPacket = detail::PacketVariant<void TAVIK_VIDEO_PACKETS(TAVIK_DETAIL_VIDEO_ALTERNATIVE)>::type;

#undef TAVIK_DETAIL_RENDER_ALTERNATIVE
#undef TAVIK_DETAIL_COMPUTE_ALTERNATIVE
#undef TAVIK_DETAIL_DMA_ALTERNATIVE
#undef TAVIK_DETAIL_RAYTRACE_ALTERNATIVE
#undef TAVIK_DETAIL_AS_ALTERNATIVE
#undef TAVIK_DETAIL_VIDEO_ALTERNATIVE

// The variant's name as the table spells it ("DrawIndexed", "Fill", ...).
std::string_view packet_name(const RenderPacket& packet);
std::string_view packet_name(const ComputePacket& packet);
std::string_view packet_name(const DmaPacket& packet);
std::string_view packet_name(const RaytracePacket& packet);
std::string_view packet_name(const AccelerationStructurePacket& packet);
std::string_view packet_name(const VideoPacket& packet);

// The fixed name of the command-buffer scope the packet's replay runs in;
// empty when the table gives none.
std::string_view replay_scope_name(const ComputePacket& packet);
std::string_view replay_scope_name(const DmaPacket& packet);
std::string_view replay_scope_name(const AccelerationStructurePacket& packet);

// ---------------------------------------------------------------------------
// Replay: what both back ends hand the GPU for a packet.
// ---------------------------------------------------------------------------

// Constant slot 0 and the six push-constant slots after it.
using ReplayConstants = std::array<std::uint32_t, 1 + kMaxPushConstantWords>;

// The words a draw, dispatch or ray dispatch passes to its shaders: the
// descriptor set's render handle (the invalid handle without a set), then the
// push constants, zero-filled. Every slot is written for every packet, so a
// packet without push constants never sees the previous packet's words. More
// than 6 words end the program with the index-out-of-range message.
ReplayConstants replay_constants(const DescriptorSet* descriptor_set, const PushConstants& push_constants);

// GPU layouts indirect packets read (little-endian, records back to back).
struct IndirectDrawIndexedArgsExt {
  std::uint32_t draw_id = 0;  // shaders see it as `drawId`
  std::uint32_t index_count_per_instance = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t start_index_location = 0;
  std::int32_t base_vertex_location = 0;
  std::uint32_t start_instance_location = 0;
};
static_assert(sizeof(IndirectDrawIndexedArgsExt) == 24);
static_assert(offsetof(IndirectDrawIndexedArgsExt, base_vertex_location) == 16);

struct IndirectDispatchArgs {
  std::uint32_t x = 0, y = 0, z = 0;  // thread-group counts
};
static_assert(sizeof(IndirectDispatchArgs) == 12);

struct IndirectRayDimensions {
  std::uint32_t width = 0, height = 0, depth = 0;
};
static_assert(sizeof(IndirectRayDimensions) == 12);

// Replay-time checks both back ends make before issuing the command.
// The indirect buffer holds `max_draw_count` records.
void check_draw_indexed_indirect(const render_packet::DrawIndexedIndirect& packet);
// The range lies in the pool, the offset is 8-byte aligned, the results fit.
void check_query_resolve(const dma_packet::ResolveQueryPoolSegment& packet);

}  // namespace tavik_render_backend_api
