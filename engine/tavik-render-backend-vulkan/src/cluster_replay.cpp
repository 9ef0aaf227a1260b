// Replay of the cluster and partitioned acceleration-structure packets. All of
// these commands are indirect: the GPU reads per-cluster arguments, counts and
// destination addresses from buffers; the host supplies addresses, strides and
// the maximum counts of the build informations.

#include "cluster_replay.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/build_requests.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>

#include "buffer.hpp"
#include "cluster_inputs.hpp"
#include "command_buffer.hpp"

namespace tavik_render_backend_vulkan {

namespace {

namespace as = api::acceleration_structure_packet;

// Vulkan counts scratch memory as acceleration-structure reads and writes, so both bits are needed
// even where a build has no earlier structure as its source. The indirect bit covers the arguments
// and counts the GPU fetches from buffers; without it a build could read them before an earlier
// write to them is visible.
constexpr std::uint64_t kBuildAccesses = VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR |
                                         VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR |
                                         VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
// One 64-bit device address per structure in a destination-address array.
constexpr std::uint64_t kAddressStride = 8;
// One 32-bit size per cluster in a sizes array.
constexpr std::uint64_t kSizeStride = 4;
// Bytes of one bottom-level source record; whatever fills the source buffer must use the same
// spacing, as the GPU steps through it by this stride.
constexpr std::uint64_t kClustersBottomLevelInfoStride = 16;

// Checks for null before dereferencing, then goes through `BackendObject` to reach the backend's
// own type. The result is a plain reference, so the caller's shared pointer must outlive its use.
Buffer& vulkan_buffer(const std::shared_ptr<api::Buffer>& buffer) {
  TAVIK_ASSERT(buffer != nullptr);
  return api::downcast<Buffer>(static_cast<api::BackendObject&>(*buffer));
}

// An absent extension leaves its entry points unset in the table.
void require_cluster_commands(const DeviceFunctions& vk) {
  // Calling an unset entry point would jump to a null address; this ends the program with a
  // readable message instead, and so has to run before the first cluster command of a replay.
  if (vk.vkCmdBuildClusterAccelerationStructureIndirectNV == nullptr) tavik_panic(kClusterNotSupportedMessage);
}

// Covers the named enumerators and falls back to the number, since an enum with a fixed underlying
// type can hold a value outside its list.
std::string op_type_name(ClusterOpType type) {
  switch (type) {
    case ClusterOpType::MoveObjects: return "MOVE_OBJECTS";
    case ClusterOpType::BuildClustersBottomLevel: return "BUILD_CLUSTERS_BOTTOM_LEVEL";
    case ClusterOpType::BuildTriangleCluster: return "BUILD_TRIANGLE_CLUSTER";
    case ClusterOpType::BuildTriangleClusterTemplate: return "BUILD_TRIANGLE_CLUSTER_TEMPLATE";
    case ClusterOpType::InstantiateTriangleCluster: return "INSTANTIATE_TRIANGLE_CLUSTER";
    case ClusterOpType::GetClusterTemplateIndices: return "GET_CLUSTER_TEMPLATE_INDICES";
  }
  return std::to_string(static_cast<std::uint32_t>(type));
}

// Bytes of one source-info record of a triangle-cluster operation.
std::uint64_t source_info_stride(ClusterOpType type) {
  // The operation type of the build information selects the stride, not the packet kind. The three
  // other types carry no triangle-cluster source record, so they end the program rather than let
  // the GPU step through the buffer with a wrong stride.
  switch (type) {
    case ClusterOpType::BuildTriangleCluster: return 64;
    case ClusterOpType::BuildTriangleClusterTemplate: return 72;
    case ClusterOpType::InstantiateTriangleCluster: return 32;
    default: TAVIK_PANIC("clas_op_info_size: unsupported op_type {}", op_type_name(type));
  }
}

// Rounds up by division, so the alignment need not be a power of two, but it must not be 0. With
// alignment 64, a value of 100 gives 163 / 64 = 2 and so 128, while 128 stays 128.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The fields every triangle-cluster request shares, whichever packet carries it.
struct ClusterRequest {
  // The members are references into the packet's request, which avoids reference counting per
  // build; a `ClusterRequest` must therefore not outlive the request it was made from.
  const std::shared_ptr<api::ClusterAccelerationStructureBuildInfo>& build_info;
  std::uint32_t cluster_count;
  ClusterOpMode op_mode;
  const std::shared_ptr<api::Buffer>& dst_implicit_data;
  const std::shared_ptr<api::Buffer>& src_infos;
  const std::shared_ptr<api::Buffer>& src_infos_count;
  const std::shared_ptr<api::Buffer>& dst_addresses_array;
  const std::shared_ptr<api::Buffer>* dst_sizes_array;  // null: none
};

// Records one indirect command for one request. Limits, flags and operation type come from the
// build information, array extents from the request's cluster count, and the scratch address from
// the caller, which has already aligned and bounds-checked it.
void record_cluster_operation(AccelerationStructureReplayContext& context, const ClusterRequest& request,
                              std::uint64_t scratch_address) {
  const auto& info =
      api::downcast<ClusterAccelerationStructureBuildInfo>(static_cast<const api::BackendObject&>(*request.build_info));
  // All four buffers must be present in every mode: the implicit-data buffer is dereferenced here
  // even for a size computation, which then passes 0 in place of its address.
  const Buffer& implicit_data = vulkan_buffer(request.dst_implicit_data);
  const Buffer& src_infos = vulkan_buffer(request.src_infos);
  const Buffer& src_infos_count = vulkan_buffer(request.src_infos_count);
  const Buffer& dst_addresses = vulkan_buffer(request.dst_addresses_array);
  const std::uint64_t stride = source_info_stride(info.op_type);
  const bool compute_sizes = request.op_mode == ClusterOpMode::ComputeSizes;

  // The command structure points at this local, which is enough because Vulkan reads its input
  // structures during the recording call and keeps no pointer to them.
  VkClusterAccelerationStructureTriangleClusterInputNV triangles = triangle_cluster_input(info);
  VkStridedDeviceAddressRegionKHR dst_sizes{};
  // Sizes are written out only when computing sizes, and the array stays optional there: both the
  // outer pointer and the shared pointer behind it may be null. Otherwise the region stays zeroed.
  // For 10 clusters it spans 40 bytes.
  if (compute_sizes && request.dst_sizes_array != nullptr && *request.dst_sizes_array != nullptr) {
    dst_sizes = {vulkan_buffer(*request.dst_sizes_array).gpu_va(), kSizeStride, request.cluster_count * kSizeStride};
  }
  // The cluster count only sets how far the arrays reach; the number of records processed is read
  // by the GPU from the source-count buffer. For 10 plain cluster builds the addresses span 10 * 8
  // = 80 bytes and the source records 10 * 64 = 640 bytes.
  const VkClusterAccelerationStructureCommandsInfoNV commands{
      .sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_COMMANDS_INFO_NV,
      .pNext = nullptr,
      .input = {.sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_INPUT_INFO_NV,
                .pNext = nullptr,
                .maxAccelerationStructureCount = info.max_acceleration_structure_count,
                .flags = info.flags,
                .opType = static_cast<VkClusterAccelerationStructureOpTypeNV>(info.op_type),
                .opMode = static_cast<VkClusterAccelerationStructureOpModeNV>(request.op_mode),
                .opInput = {.pTriangleClusters = &triangles}},
      .dstImplicitData = compute_sizes ? 0 : implicit_data.gpu_va(),
      .scratchData = scratch_address,
      .dstAddressesArray = {dst_addresses.gpu_va(), kAddressStride, request.cluster_count * kAddressStride},
      .dstSizesArray = dst_sizes,
      .srcInfosArray = {src_infos.gpu_va(), stride, request.cluster_count * stride},
      .srcInfosCount = src_infos_count.gpu_va(),
      .addressResolutionFlags = 0};
  context.vk.vkCmdBuildClusterAccelerationStructureIndirectNV(context.command_buffer, &commands);
}

// Every request of one packet gets a scratch range of its own, each starting
// at an aligned address: the builds run back to back without a barrier, so a
// shared range would let one build overwrite another's scratch memory.
template <typename Request>
void replay_cluster_batch(AccelerationStructureReplayContext& context, std::string_view scope_name,
                          const std::vector<Request>& requests, const std::shared_ptr<api::Buffer>& scratch_buffer,
                          ClusterRequest (*describe)(const Request&)) {
  // Opened before the build barrier because a tracked scope may record a marker write with a
  // barrier of its own. The scope lasts until the function returns, so its timing spans the whole
  // batch.
  const GpuScope scope = context.owner.begin_scope(scope_name, true);
  require_cluster_commands(context.vk);
  const Buffer& scratch = vulkan_buffer(scratch_buffer);
  TAVIK_ASSERT_NE(scratch.gpu_va(), std::uint64_t{0});
  // One barrier serves all requests of the packet, so no request may read what another one in the
  // same packet produces.
  context.barrier(kBuildAccesses);

  // The device reports 0 when it has no acceleration structures; 1 keeps `align_up` from dividing
  // by zero.
  const std::uint64_t alignment = std::max<std::uint64_t>(context.scratch_alignment, 1);
  const std::uint64_t base = scratch.gpu_va();
  // The address itself is aligned, not the offset into the buffer, so the padding in front uses up
  // scratch space too. With base 4160 and alignment 256 the first range starts at 4352, which
  // costs 192 bytes.
  std::uint64_t address = align_up(base, alignment);
  for (const Request& request : requests) {
    const ClusterRequest described = describe(request);
    TAVIK_ASSERT(described.build_info != nullptr);
    const std::uint64_t size = described.build_info->build_sizes().scratch_size_in_bytes;
    // Measured from the buffer's base, so padding counts. Continuing the example with two requests
    // of 300 bytes: the first ends at offset 492, the second starts at address 4864 and ends at
    // offset 1004. A 1000-byte buffer is thus too small although the sizes add up to 600.
    if (address - base + size > scratch.size_in_bytes()) {
      tavik_panic("Batch CLAS build is using more scratch memory than the buffer is large");
    }
    record_cluster_operation(context, described, address);
    address = align_up(address + size, alignment);
  }
}

// A plain build ignores the request's mode and sizes array: it always writes
// its results packed into the implicit-data buffer.
ClusterRequest describe_build(const api::ClasBuildRequest& r) {
  // The initializers are positional, so here and in the two functions below their order has to
  // follow the members of `ClusterRequest`.
  return {r.build_info,          r.cluster_count, ClusterOpMode::ImplicitDestinations,
          r.dst_implicit_data,   r.src_infos,     r.src_infos_count,
          r.dst_addresses_array, nullptr};
}
// Looks the same as a plain build because the difference lies in the build information: its
// operation type makes the command produce templates and selects the larger source record.
ClusterRequest describe_template(const api::ClasTemplateBuildRequest& r) {
  return {r.build_info,          r.cluster_count, ClusterOpMode::ImplicitDestinations,
          r.dst_implicit_data,   r.src_infos,     r.src_infos_count,
          r.dst_addresses_array, nullptr};
}
// The only kind that honours the request's mode. The cast relies on the API's mode values matching
// those of `ClusterOpMode`, where 2 computes sizes. The sizes array is passed by pointer because
// it may be absent.
ClusterRequest describe_instantiation(const api::ClasInstantiateBuildRequest& r) {
  return {r.build_info,          r.cluster_count,   static_cast<ClusterOpMode>(r.op_mode),
          r.dst_implicit_data,   r.src_infos,       r.src_infos_count,
          r.dst_addresses_array, &r.dst_sizes_array};
}

// Builds all bottom levels of the request with a single command, so unlike a cluster batch there
// is no scratch to divide up. The GPU packs the results into the buffer behind `cluster_blas` and
// writes where each one landed into the destination-address array.
void replay_cluster_bottom_level(AccelerationStructureReplayContext& context, const as::BuildClusterBottomLevel& p) {
  const api::ClusterBlasBuildRequest& request = p.request;
  TAVIK_ASSERT(request.build_info != nullptr);
  const auto& info =
      api::downcast<ClusterBottomLevelBuildInfo>(static_cast<const api::BackendObject&>(*request.build_info));
  const GpuScope scope =
      context.owner.begin_scope(fmt::format("build cluster blas (as_count={} total_refs={} max_refs_per_blas={})",
                                            info.acceleration_structure_count(), info.max_total_cluster_references(),
                                            info.max_cluster_references_count()),
                                true);
  require_cluster_commands(context.vk);
  const Buffer& scratch = vulkan_buffer(p.scratch);
  TAVIK_ASSERT_NE(scratch.gpu_va(), std::uint64_t{0});
  context.barrier(kBuildAccesses);

  TAVIK_ASSERT(request.cluster_blas != nullptr);
  const auto& blas = api::downcast<ClusterBottomLevel>(static_cast<const api::BackendObject&>(*request.cluster_blas));
  const Buffer& destination = blas.vk_buffer();
  const Buffer& src_infos = vulkan_buffer(request.src_infos);
  const Buffer& src_infos_count = vulkan_buffer(request.src_infos_count);
  const Buffer& dst_addresses = vulkan_buffer(request.dst_addresses_array);

  VkClusterAccelerationStructureClustersBottomLevelInputNV clusters{
      .sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_CLUSTERS_BOTTOM_LEVEL_INPUT_NV,
      .pNext = nullptr,
      .maxTotalClusterCount = info.max_total_cluster_references(),
      .maxClusterCountPerAccelerationStructure = info.max_cluster_references_count()};
  // Widened to 64 bits so that the region sizes below are computed without 32-bit overflow.
  const std::uint64_t n = info.acceleration_structure_count();
  // The offsets move the start of a region but do not shorten it, so each buffer must hold its
  // offset plus the full region. With 4 structures and an address offset of 256, bytes 256 to 287
  // receive addresses, and the source records take 4 * 16 = 64 bytes from their own offset.
  const VkClusterAccelerationStructureCommandsInfoNV commands{
      .sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_COMMANDS_INFO_NV,
      .pNext = nullptr,
      .input = {.sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_INPUT_INFO_NV,
                .pNext = nullptr,
                .maxAccelerationStructureCount = info.acceleration_structure_count(),
                .flags = info.flags(),
                .opType = VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_BUILD_CLUSTERS_BOTTOM_LEVEL_NV,
                .opMode = VK_CLUSTER_ACCELERATION_STRUCTURE_OP_MODE_IMPLICIT_DESTINATIONS_NV,
                .opInput = {.pClustersBottomLevel = &clusters}},
      .dstImplicitData = destination.gpu_va(),
      .scratchData = scratch.gpu_va(),
      .dstAddressesArray = {dst_addresses.gpu_va() + request.dst_addresses_offset_bytes, kAddressStride,
                            n * kAddressStride},
      .dstSizesArray = {},
      .srcInfosArray = {src_infos.gpu_va() + request.src_infos_offset_bytes, kClustersBottomLevelInfoStride,
                        n * kClustersBottomLevelInfoStride},
      .srcInfosCount = src_infos_count.gpu_va() + request.src_infos_count_offset_bytes,
      .addressResolutionFlags = 0};
  context.vk.vkCmdBuildClusterAccelerationStructureIndirectNV(context.command_buffer, &commands);
}

// Ends the program with the buffer's name instead of handing address 0 to the build, where a zero
// source address has a meaning of its own: no earlier structure.
std::uint64_t required_address(const std::shared_ptr<api::Buffer>& buffer) {
  const Buffer& vk = vulkan_buffer(buffer);
  if (vk.gpu_va() == 0) TAVIK_PANIC("{} has no device address", vk.debug_text());
  return vk.gpu_va();
}

void replay_partitioned_top_level(AccelerationStructureReplayContext& context, const as::BuildPartitionedTopLevel& p) {
  const api::PartitionedTopLevelBuildRequest& request = p.request;
  const GpuScope scope =
      context.owner.begin_scope(request.update ? "update partitioned tlas" : "build partitioned tlas", true);
  const Buffer& scratch = vulkan_buffer(p.scratch);
  TAVIK_ASSERT(scratch.desc().usage == api::BufferUsage::ScratchBuild);
  if (context.vk.vkCmdBuildPartitionedAccelerationStructuresNV == nullptr) tavik_panic(kPartitionedNotSupportedMessage);
  // Every address is resolved before the barrier, so a missing one stops the replay before
  // anything of the build itself is recorded.
  const std::uint64_t scratch_address = required_address(p.scratch);
  const std::uint64_t ptlas_address = required_address(request.ptlas);
  const std::uint64_t src_infos_address = required_address(request.src_infos);
  const std::uint64_t src_infos_count_address = required_address(request.src_infos_count);
  context.barrier(kBuildAccesses);

  // An update names the same address as source and destination and so changes the structure in
  // place; a fresh build passes 0 as source and ignores the old contents.
  const VkBuildPartitionedAccelerationStructureInfoNV build{
      .sType = VK_STRUCTURE_TYPE_BUILD_PARTITIONED_ACCELERATION_STRUCTURE_INFO_NV,
      .pNext = nullptr,
      .input = partitioned_instances_input(request.desc),
      .srcAccelerationStructureData = request.update ? ptlas_address : 0,
      .dstAccelerationStructureData = ptlas_address,
      .scratchData = scratch_address,
      .srcInfos = src_infos_address,
      .srcInfosCount = src_infos_count_address};
  context.vk.vkCmdBuildPartitionedAccelerationStructuresNV(context.command_buffer, &build);
}

}  // namespace

void replay_cluster_packet(AccelerationStructureReplayContext& context,
                           const api::AccelerationStructurePacket& packet) {
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // The branches are chosen at compile time because the packet types have different members:
        // a batch has `requests`, the last two kinds a single `request`. A new cluster packet
        // needs a branch here, or it falls through to the panic.
        if constexpr (std::is_same_v<P, as::BuildClusterAccelerationStructures>) {
          replay_cluster_batch(context, "batch build CLAS", p.requests, p.scratch, &describe_build);
        } else if constexpr (std::is_same_v<P, as::BuildClusterTemplateAccelerationStructures>) {
          replay_cluster_batch(context, "batch build CLAS templates", p.requests, p.scratch, &describe_template);
        } else if constexpr (std::is_same_v<P, as::InstantiateClusterAccelerationStructures>) {
          replay_cluster_batch(context, "instantiate CLAS", p.requests, p.scratch, &describe_instantiation);
        } else if constexpr (std::is_same_v<P, as::BuildClusterBottomLevel>) {
          replay_cluster_bottom_level(context, p);
        } else if constexpr (std::is_same_v<P, as::BuildPartitionedTopLevel>) {
          replay_partitioned_top_level(context, p);
        } else {
          TAVIK_PANIC("not a cluster acceleration-structure packet: {}", api::packet_name(packet));
        }
      },
      packet);
}

}  // namespace tavik_render_backend_vulkan
