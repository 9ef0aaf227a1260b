#pragma once
// The Vulkan input records of cluster and partitioned builds, shared by the
// size queries and the command buffer's cluster replay.

#include "cluster_acceleration_structures.hpp"
#include "extension_structs.hpp"

namespace tavik_render_backend_vulkan {

VkClusterAccelerationStructureTriangleClusterInputNV triangle_cluster_input(
    const ClusterAccelerationStructureBuildInfo& info);
// Note the Vulkan order of the middle fields: per-partition limit before the partition count.
VkPartitionedAccelerationStructureInstancesInputNV partitioned_instances_input(
    const api::PartitionedTopLevelDesc& desc);

}  // namespace tavik_render_backend_vulkan
