#pragma once
// NVIDIA cluster acceleration structures (per-cluster structures, templates
// and their instances, bottom levels built from lists of clusters) and
// partitioned top levels: their build-size queries, the build-information
// objects the command buffer's cluster replay reads, and the objects over
// their backing buffers. Made by the `Device` behind its extension gates;
// everything is immutable after creation and shared between threads.

#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/geometry.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

class Buffer;
class DescriptorPool;

inline constexpr std::string_view kClusterNotSupportedMessage = "VK_NV_cluster_acceleration_structure not supported";
inline constexpr std::string_view kPartitionedNotSupportedMessage =
    "VK_NV_partitioned_acceleration_structure not supported";

// The cluster operation types and modes of VK_NV_cluster_acceleration_structure.
enum class ClusterOpType : std::uint32_t {
  MoveObjects = 0,
  BuildClustersBottomLevel = 1,
  BuildTriangleCluster = 2,
  BuildTriangleClusterTemplate = 3,
  InstantiateTriangleCluster = 4,
  GetClusterTemplateIndices = 5,
};
enum class ClusterOpMode : std::uint32_t { ImplicitDestinations = 0, ExplicitDestinations = 1, ComputeSizes = 2 };

// Build flags with the cluster opacity-micromap bit.
VkBuildAccelerationStructureFlagsKHR cluster_build_flags(api::BuildFlags flags);

class ClusterAccelerationStructureBuildInfo final : public api::ClusterAccelerationStructureBuildInfo {
 public:
  std::string debug_text() const override;
  api::ClasSizeRequirements build_sizes() const override { return sizes; }

  api::ClasSizeRequirements sizes;  // scratch rounded up to the cluster scratch alignment
  VkBuildAccelerationStructureFlagsKHR flags = 0;
  ClusterOpType op_type = ClusterOpType::BuildTriangleCluster;
  VkFormat vertex_format = VK_FORMAT_UNDEFINED;
  std::uint32_t max_acceleration_structure_count = 0;
  std::uint32_t max_cluster_triangle_count = 0;
  std::uint32_t max_cluster_vertex_count = 0;
  std::uint32_t max_total_triangle_count = 0;
  std::uint32_t max_total_vertex_count = 0;
  std::uint32_t min_position_truncate_bit_count = 0;
};

class ClusterBottomLevelBuildInfo final : public api::ClusterBottomLevelBuildInfo {
 public:
  ClusterBottomLevelBuildInfo(api::ClusterBlasSizeRequirements sizes, VkBuildAccelerationStructureFlagsKHR flags,
                              std::uint32_t acceleration_structure_count, std::uint32_t max_total_cluster_references,
                              std::uint32_t max_cluster_references_count)
      : sizes_(sizes),
        flags_(flags),
        acceleration_structure_count_(acceleration_structure_count),
        max_total_cluster_references_(max_total_cluster_references),
        max_cluster_references_count_(max_cluster_references_count) {}

  std::string debug_text() const override;
  api::ClasSizeRequirements build_sizes() const override {
    return {sizes_.acceleration_structure_size_in_bytes, sizes_.scratch_size_in_bytes};
  }
  api::ClusterBlasSizeRequirements blas_build_sizes() const override { return sizes_; }
  std::uint32_t acceleration_structure_count() const override { return acceleration_structure_count_; }
  std::uint32_t max_total_cluster_references() const override { return max_total_cluster_references_; }
  std::uint32_t max_cluster_references_count() const override { return max_cluster_references_count_; }
  VkBuildAccelerationStructureFlagsKHR flags() const { return flags_; }

 private:
  api::ClusterBlasSizeRequirements sizes_;
  VkBuildAccelerationStructureFlagsKHR flags_ = 0;
  std::uint32_t acceleration_structure_count_ = 0;
  std::uint32_t max_total_cluster_references_ = 0;
  std::uint32_t max_cluster_references_count_ = 0;
};

// Asks the device for the sizes of a triangle-cluster operation over
// `inputs` in each of `op_modes`, keeping the largest; the scratch size is
// rounded up to `alignment` (0 counts as 1).
std::shared_ptr<ClusterAccelerationStructureBuildInfo> cluster_build_info(
    const DeviceFunctions& device, api::BuildFlags flags, std::span<const api::ClusterInput> inputs,
    ClusterOpType op_type, std::span<const ClusterOpMode> op_modes, std::uint64_t alignment);
std::shared_ptr<ClusterBottomLevelBuildInfo> cluster_bottom_level_build_info(
    const DeviceFunctions& device, api::BuildFlags flags, std::uint32_t acceleration_structure_count,
    std::uint32_t max_total_cluster_references, std::uint32_t max_cluster_references_count, std::uint64_t alignment);

api::AccelerationStructureSizeInfo partitioned_build_sizes(const DeviceFunctions& device,
                                                           const api::PartitionedTopLevelDesc& desc);

// A cluster structure is only its backing buffer: no VkAccelerationStructureKHR exists for it.
class ClusterAccelerationStructure final : public api::ClusterAccelerationStructure {
 public:
  explicit ClusterAccelerationStructure(std::shared_ptr<api::Buffer> buffer);
  std::string debug_text() const override;
  void set_debug_name(std::string_view) override {}
  std::shared_ptr<api::Buffer> buffer() const override { return buffer_; }
  Buffer& vk_buffer() const;

 private:
  std::shared_ptr<api::Buffer> buffer_;
};

class ClusterBottomLevel final : public api::ClusterBottomLevelAccelerationStructure {
 public:
  explicit ClusterBottomLevel(std::shared_ptr<api::Buffer> buffer);
  std::string debug_text() const override;
  void set_debug_name(std::string_view) override {}
  std::uint64_t gpu_address() const override;
  std::shared_ptr<api::Buffer> buffer() const override { return buffer_; }
  Buffer& vk_buffer() const;

 private:
  std::shared_ptr<api::Buffer> buffer_;
};

// A partitioned top level lives at its buffer's device address and is reached
// by shaders through a slot of the pool's partitioned-top-level set, which it
// gives back on drop.
class PartitionedTopLevel final : public api::TopLevelAccelerationStructure {
 public:
  PartitionedTopLevel(std::shared_ptr<api::Buffer> buffer, std::shared_ptr<DescriptorPool> descriptor_pool);
  ~PartitionedTopLevel() override;
  PartitionedTopLevel(const PartitionedTopLevel&) = delete;
  PartitionedTopLevel& operator=(const PartitionedTopLevel&) = delete;

  std::string debug_text() const override;
  api::RenderResourceHandle render_handle() const override { return render_handle_; }
  std::shared_ptr<api::Buffer> buffer() const override { return buffer_; }
  std::uint64_t device_address() const { return device_address_; }

 private:
  std::shared_ptr<api::Buffer> buffer_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  std::uint64_t device_address_ = 0;
  api::RenderResourceHandle render_handle_;
};

}  // namespace tavik_render_backend_vulkan
