#pragma once
// The cluster and partitioned acceleration-structure packets of an
// acceleration-structure encoder, replayed by `CommandBuffer` from its
// acceleration-structure replay (acceleration_structure_replay.cpp). Called on
// the recording thread only, with the command buffer still recording.

#include <tavik_render_backend_api/command_packets.hpp>

#include <cstdint>
#include <functional>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

class CommandBuffer;

// What a packet replay records into.
struct AccelerationStructureReplayContext {
  const DeviceFunctions& vk;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  CommandBuffer& owner;  // for GPU scopes (`begin_scope`)
  // minAccelerationStructureScratchOffsetAlignment of the device; 0 when the
  // device has no acceleration structures.
  std::uint64_t scratch_alignment = 0;
  // ORs the accesses of the packet's command into the pending global barrier
  // and records it; called once per packet, right before its command.
  std::function<void(std::uint64_t dst_access)> barrier;
};

// The cluster packets (`BuildClusterAccelerationStructures`,
// `BuildClusterBottomLevel`, `BuildPartitionedTopLevel`,
// `BuildClusterTemplateAccelerationStructures`,
// `InstantiateClusterAccelerationStructures`); any other packet kind ends the
// program.
void replay_cluster_packet(AccelerationStructureReplayContext& context,
                           const tavik_render_backend_api::AccelerationStructurePacket& packet);

}  // namespace tavik_render_backend_vulkan
