/*
 * Works out how much memory cluster and partitioned acceleration structures need, and wraps the
 * buffers that hold them. The size functions translate a description into Vulkan's input structs,
 * ask the driver and return its answer; the two cluster ones return it together with the limits it
 * was asked for. Nothing here allocates GPU memory or records a build, so the caller has to supply
 * the buffer to the wrapper classes. Each wrapper shares ownership of its buffer, and the
 * partitioned one also holds a descriptor handle for as long as it lives.
 */
#include "cluster_acceleration_structures.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "bindless_pool.hpp"
#include "buffer.hpp"
#include "cluster_inputs.hpp"

namespace tavik_render_backend_vulkan {

namespace {

VkFormat cluster_vertex_format(api::VertexFormat format) {
  switch (format) {
    case api::VertexFormat::R32g32b32Sfloat: return VK_FORMAT_R32G32B32_SFLOAT;
    case api::VertexFormat::R16g16b16a16Sfloat: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case api::VertexFormat::R16g16b16a16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
  }
  // Reached only by a value outside the enumerators above. With no `default` in the switch,
  // compilers can warn when a new enumerator lacks a case.
  TAVIK_PANIC("unknown vertex format {}", static_cast<int>(format));
}

std::uint64_t round_up(std::uint64_t size, std::uint64_t alignment) {
  // An alignment of 0 counts as 1, which avoids a division by zero and leaves the size unchanged.
  // Division instead of bit masking lets alignments that are not powers of two work too. Size 1000
  // at alignment 256: 1255 / 256 = 4, times 256 = 1024.
  const std::uint64_t a = std::max<std::uint64_t>(alignment, 1);
  return (size + a - 1) / a * a;
}

// Returns the build scratch size and leaves the driver's full answer in `sizes`. The struct is
// cleared and its `sType` set again on each call, so one variable can serve several queries.
std::uint64_t query_sizes(const DeviceFunctions& device, const VkClusterAccelerationStructureInputInfoNV& input,
                          VkAccelerationStructureBuildSizesInfoKHR& sizes) {
  sizes = {};
  sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
  device.vkGetClusterAccelerationStructureBuildSizesNV(device.device, &input, &sizes);
  return sizes.buildScratchSize;
}

// Gives the Vulkan buffer behind an API buffer; null ends the program. The reference does not
// extend the buffer's life, so the shared pointer must outlive its use.
Buffer& backing_buffer(const std::shared_ptr<api::Buffer>& buffer) {
  TAVIK_ASSERT(buffer != nullptr);
  return api::downcast<Buffer>(static_cast<api::BackendObject&>(*buffer));
}

}  // namespace

// Shared by the cluster and the partitioned inputs. A flag without a row in the table is dropped
// silently, so a new API flag needs a row here to reach the driver. `FAST_TRACE |
// ALLOW_COMPACTION` matches two rows and yields the two corresponding Vulkan bits.
VkBuildAccelerationStructureFlagsKHR cluster_build_flags(api::BuildFlags flags) {
  using F = api::BuildFlags;
  struct Mapping {
    F flag;
    VkBuildAccelerationStructureFlagsKHR vk;
  };
  static constexpr Mapping kMappings[] = {
      {F::FAST_BUILD, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR},
      {F::FAST_TRACE, VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR},
      {F::ALLOW_REFIT, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR},
      {F::ALLOW_COMPACTION, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR},
      {F::LOW_MEMORY, VK_BUILD_ACCELERATION_STRUCTURE_LOW_MEMORY_BIT_KHR},
      {F::ALLOW_CLUSTER_OPACITY_MICROMAPS, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_CLUSTER_OPACITY_MICROMAPS_BIT_NV},
  };
  VkBuildAccelerationStructureFlagsKHR out = 0;
  for (const Mapping& mapping : kMappings) {
    if (tavik_render_backend_api_types::contains_any(flags, mapping.flag)) out |= mapping.vk;
  }
  return out;
}

std::string ClusterAccelerationStructureBuildInfo::debug_text() const {
  return fmt::format(
      "ClusterAccelerationStructureBuildInfo {{ op_type: {}, vertex_format: {}, max_acceleration_structure_count: {}, "
      "max_cluster_triangle_count: {}, max_cluster_vertex_count: {}, max_total_triangle_count: {}, "
      "max_total_vertex_count: {}, min_position_truncate_bit_count: {} }}",
      static_cast<std::uint32_t>(op_type), static_cast<std::int32_t>(vertex_format), max_acceleration_structure_count,
      max_cluster_triangle_count, max_cluster_vertex_count, max_total_triangle_count, max_total_vertex_count,
      min_position_truncate_bit_count);
}

std::string ClusterBottomLevelBuildInfo::debug_text() const {
  return fmt::format(
      "ClusterBottomLevelBuildInfo {{ acceleration_structure_count: {}, max_total_cluster_references: {}, "
      "max_cluster_references_count: {} }}",
      acceleration_structure_count_, max_total_cluster_references_, max_cluster_references_count_);
}

// Copies the limits out of `info`, so they must be final before this is called. A maximum geometry
// index of 0 and one unique geometry per cluster mean that every cluster uses geometry 0 alone;
// clusters with several geometries would need both limits raised.
VkClusterAccelerationStructureTriangleClusterInputNV triangle_cluster_input(
    const ClusterAccelerationStructureBuildInfo& info) {
  return {.sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_TRIANGLE_CLUSTER_INPUT_NV,
          .pNext = nullptr,
          .vertexFormat = info.vertex_format,
          .maxGeometryIndexValue = 0,
          .maxClusterUniqueGeometryCount = 1,
          .maxClusterTriangleCount = info.max_cluster_triangle_count,
          .maxClusterVertexCount = info.max_cluster_vertex_count,
          .maxTotalTriangleCount = info.max_total_triangle_count,
          .maxTotalVertexCount = info.max_total_vertex_count,
          .minPositionTruncateBitCount = info.min_position_truncate_bit_count};
}

// Works in two passes: the inputs are first reduced to maxima and totals, then the driver is asked
// once per mode in `op_modes`. The result is large enough for each of those modes. With no modes,
// both sizes are 0.
std::shared_ptr<ClusterAccelerationStructureBuildInfo> cluster_build_info(
    const DeviceFunctions& device, api::BuildFlags flags, std::span<const api::ClusterInput> inputs,
    ClusterOpType op_type, std::span<const ClusterOpMode> op_modes, std::uint64_t alignment) {
  auto info = std::make_shared<ClusterAccelerationStructureBuildInfo>();
  info->flags = cluster_build_flags(flags);
  info->op_type = op_type;
  info->max_acceleration_structure_count = static_cast<std::uint32_t>(inputs.size());
  if (!inputs.empty()) {
    // The first input's format stands for the whole list, so all inputs must share one vertex
    // format.
    info->vertex_format = cluster_vertex_format(inputs.front().vertex_format);
    // Starts at the largest value so that the first input's count always replaces it. Setting it
    // inside this branch keeps that starting value out of the result for an empty list.
    info->min_position_truncate_bit_count = std::numeric_limits<std::uint32_t>::max();
    for (const api::ClusterInput& input : inputs) {
      // Three indices make a triangle. Inputs with 384 and 96 indices give 128 and 32 triangles,
      // hence a per-cluster maximum of 128 and a total of 160.
      const auto triangles = static_cast<std::uint32_t>(input.index_count / 3);
      info->max_cluster_triangle_count = std::max(info->max_cluster_triangle_count, triangles);
      info->max_cluster_vertex_count = std::max(info->max_cluster_vertex_count, input.vertex_count);
      info->max_total_triangle_count += triangles;
      info->max_total_vertex_count += input.vertex_count;
      // The smallest count wins because the limit is a minimum that every cluster must meet:
      // counts of 4 and 2 give 2.
      info->min_position_truncate_bit_count =
          std::min(info->min_position_truncate_bit_count, input.position_truncate_bit_count);
    }
  }

  // Each query's input holds a pointer to this struct, so it has to stay alive through the whole
  // loop.
  VkClusterAccelerationStructureTriangleClusterInputNV triangles = triangle_cluster_input(*info);
  std::uint64_t structure_size = 0;
  std::uint64_t scratch_size = 0;
  for (const ClusterOpMode mode : op_modes) {
    const VkClusterAccelerationStructureInputInfoNV input{
        .sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_INPUT_INFO_NV,
        .pNext = nullptr,
        .maxAccelerationStructureCount = info->max_acceleration_structure_count,
        .flags = info->flags,
        .opType = static_cast<VkClusterAccelerationStructureOpTypeNV>(op_type),
        .opMode = static_cast<VkClusterAccelerationStructureOpModeNV>(mode),
        .opInput = {.pTriangleClusters = &triangles}};
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    // The two maxima are independent and may come from different modes. If one mode needs 1000
    // bytes of structure and 300 of scratch, and another 800 and 500, the result is 1000 and 500.
    // The query must run before the next line, which reads the structure size it filled in.
    scratch_size = std::max(scratch_size, query_sizes(device, input, sizes));
    structure_size = std::max(structure_size, sizes.accelerationStructureSize);
  }
  // Only the scratch size is rounded, and only after the maximum is known: 500 at alignment 256
  // becomes 512. The structure size stays as the driver gave it.
  info->sizes = {.acceleration_structure_size_in_bytes = structure_size,
                 .scratch_size_in_bytes = round_up(scratch_size, alignment)};
  return info;
}

// Sizes bottom levels that are built from references to clusters. A single mode, implicit
// destinations, is queried, so no maximum over modes is needed. The translated flags and the three
// limits are stored with the sizes, which hold only for builds within them.
std::shared_ptr<ClusterBottomLevelBuildInfo> cluster_bottom_level_build_info(
    const DeviceFunctions& device, api::BuildFlags flags, std::uint32_t acceleration_structure_count,
    std::uint32_t max_total_cluster_references, std::uint32_t max_cluster_references_count, std::uint64_t alignment) {
  const VkBuildAccelerationStructureFlagsKHR vk_flags = cluster_build_flags(flags);
  VkClusterAccelerationStructureClustersBottomLevelInputNV clusters{
      .sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_CLUSTERS_BOTTOM_LEVEL_INPUT_NV,
      .pNext = nullptr,
      .maxTotalClusterCount = max_total_cluster_references,
      .maxClusterCountPerAccelerationStructure = max_cluster_references_count};
  const VkClusterAccelerationStructureInputInfoNV input{
      .sType = VK_STRUCTURE_TYPE_CLUSTER_ACCELERATION_STRUCTURE_INPUT_INFO_NV,
      .pNext = nullptr,
      .maxAccelerationStructureCount = acceleration_structure_count,
      .flags = vk_flags,
      .opType = VK_CLUSTER_ACCELERATION_STRUCTURE_OP_TYPE_BUILD_CLUSTERS_BOTTOM_LEVEL_NV,
      .opMode = VK_CLUSTER_ACCELERATION_STRUCTURE_OP_MODE_IMPLICIT_DESTINATIONS_NV,
      .opInput = {.pClustersBottomLevel = &clusters}};
  VkAccelerationStructureBuildSizesInfoKHR sizes{};
  // Kept as a separate step before the result is put together. Braced initializers run left to
  // right, so a query placed in the scratch member below would run after
  // `sizes.accelerationStructureSize` had been read as 0.
  const std::uint64_t scratch_size = query_sizes(device, input, sizes);
  return std::make_shared<ClusterBottomLevelBuildInfo>(
      api::ClusterBlasSizeRequirements{.acceleration_structure_size_in_bytes = sizes.accelerationStructureSize,
                                       .scratch_size_in_bytes = round_up(scratch_size, alignment)},
      vk_flags, acceleration_structure_count, max_total_cluster_references, max_cluster_references_count);
}

VkPartitionedAccelerationStructureInstancesInputNV partitioned_instances_input(
    const api::PartitionedTopLevelDesc& desc) {
  return {.sType = VK_STRUCTURE_TYPE_PARTITIONED_ACCELERATION_STRUCTURE_INSTANCES_INPUT_NV,
          .pNext = nullptr,
          .flags = cluster_build_flags(desc.flags),
          .instanceCount = desc.instance_count,
          .maxInstancePerPartitionCount = desc.max_instance_per_partition_count,
          .partitionCount = desc.partition_count,
          .maxInstanceInGlobalPartitionCount = desc.max_instance_in_global_partition_count};
}

// Takes no alignment, unlike the cluster queries: both scratch sizes are passed on exactly as the
// driver reports them, without rounding. The refit size comes from the driver's update scratch
// size.
api::AccelerationStructureSizeInfo partitioned_build_sizes(const DeviceFunctions& device,
                                                           const api::PartitionedTopLevelDesc& desc) {
  const VkPartitionedAccelerationStructureInstancesInputNV input = partitioned_instances_input(desc);
  VkAccelerationStructureBuildSizesInfoKHR sizes{};
  sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
  device.vkGetPartitionedAccelerationStructuresBuildSizesNV(device.device, &input, &sizes);
  return {.acceleration_structure_size_in_bytes = sizes.accelerationStructureSize,
          .scratch_size_in_bytes = sizes.buildScratchSize,
          .refit_scratch_size_in_bytes = sizes.updateScratchSize};
}

ClusterAccelerationStructure::ClusterAccelerationStructure(std::shared_ptr<api::Buffer> buffer)
    : buffer_(std::move(buffer)) {
  // The returned reference is ignored. The call is made for its check, so that a null buffer ends
  // the program here and not at the first use.
  backing_buffer(buffer_);
}
std::string ClusterAccelerationStructure::debug_text() const {
  return fmt::format("ClusterAccelerationStructure {{ buffer: {} }}", buffer_->debug_text());
}
Buffer& ClusterAccelerationStructure::vk_buffer() const { return backing_buffer(buffer_); }

ClusterBottomLevel::ClusterBottomLevel(std::shared_ptr<api::Buffer> buffer) : buffer_(std::move(buffer)) {
  // Same early check as in `ClusterAccelerationStructure`.
  backing_buffer(buffer_);
}
std::string ClusterBottomLevel::debug_text() const { return "ClusterBottomLevel"; }
// The address is that of the buffer's first byte; no offset is stored or added.
std::uint64_t ClusterBottomLevel::gpu_address() const { return vk_buffer().gpu_va(); }
Buffer& ClusterBottomLevel::vk_buffer() const { return backing_buffer(buffer_); }

PartitionedTopLevel::PartitionedTopLevel(std::shared_ptr<api::Buffer> buffer,
                                         std::shared_ptr<DescriptorPool> descriptor_pool)
    : buffer_(std::move(buffer)), descriptor_pool_(std::move(descriptor_pool)) {
  // Must come before the address is read through the pointer on the next line. `descriptor_pool`
  // must not be null either, as it is used right after.
  TAVIK_ASSERT(buffer_ != nullptr);
  device_address_ = buffer_->gpu_va();
  // The descriptor is made from the address, so the address has to be stored first. The handle
  // belongs to this object until the destructor gives it back.
  render_handle_ = descriptor_pool_->bind_partitioned_top_level(device_address_);
}
// The body runs before the members are destroyed, so the shared pointer still keeps the pool alive
// for this call, and the handle is given back before this object lets go of its buffer.
PartitionedTopLevel::~PartitionedTopLevel() { descriptor_pool_->free_handle(render_handle_); }
std::string PartitionedTopLevel::debug_text() const {
  return fmt::format("PartitionedTopLevel {{ address: {:#x}, buffer: {} }}", device_address_, buffer_->debug_text());
}

}  // namespace tavik_render_backend_vulkan
