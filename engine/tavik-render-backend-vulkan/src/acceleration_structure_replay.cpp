// Replay of acceleration-structure encoders: every packet in recording order,
// each preceded by one global barrier carrying its accesses. Batch packets
// record one build command for all their requests, whose scratch ranges share
// the packet's scratch buffer at offsets aligned to the device's scratch
// alignment. Cluster and partitioned packets go to cluster_replay.cpp.

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/acceleration_structure_encoder.hpp>

#include <fmt/format.h>

#include "acceleration_structure_recording.hpp"
#include "acceleration_structures.hpp"
#include "buffer.hpp"
#include "cluster_replay.hpp"
#include "command_buffer.hpp"
#include "query_pool.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace as = api::acceleration_structure_packet;
using api::BufferUsage;

// Vulkan also counts a build's scratch memory accesses under these two bits, so they cover more
// than the structures themselves.
constexpr std::uint64_t kAsRead = VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR;
constexpr std::uint64_t kAsWrite = VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;

// The scratch buffer of a build packet: this back end's, with an address, for builds.
Buffer& checked_scratch(const std::shared_ptr<api::Buffer>& scratch_buffer) {
  // A zero address means there is no device address to add scratch offsets to, so it is refused
  // before a build address is derived from it.
  Buffer& scratch = vk_buffer(scratch_buffer);
  TAVIK_ASSERT_NE(scratch.gpu_va(), std::uint64_t{0});
  TAVIK_ASSERT(scratch.desc().usage == BufferUsage::ScratchBuild);
  return scratch;
}

// The size compared is that of a full build, for updates too. A structure that needs 4096 bytes
// ends the program on a 2048-byte buffer, while an exact fit passes.
void check_blas_backing(const BottomLevelAccelerationStructure& blas, const api::AccelerationStructureSizeInfo& sizes) {
  const std::uint64_t backing = blas.data().buffer()->size_in_bytes();
  if (backing < sizes.acceleration_structure_size_in_bytes) {
    TAVIK_PANIC("The target BLAS backing buffer ({}) must be equal or larger than the build requirement size ({})",
                backing, sizes.acceleration_structure_size_in_bytes);
  }
}

// `info` points at the `geometry` beside it once filled, so a filled object must not be copied or
// moved. That is why the function below fills a caller's object instead of returning one.
struct TlasBuild {
  VkAccelerationStructureBuildGeometryInfoKHR info{};
  VkAccelerationStructureGeometryKHR geometry{};
  VkAccelerationStructureBuildRangeInfoKHR range{};
};

// One top-level build (no source) or update (from `source`) into `target`,
// always from the start of the scratch buffer.
void tlas_build_geometry_info(TlasBuild& build, const api::TopLevelAccelerationStructure& target_interface,
                              const api::TopLevelBuildInfo& info_interface,
                              const api::TopLevelAccelerationStructure* source, const Buffer& scratch) {
  const auto& target = api::downcast<TopLevelAccelerationStructure>(target_interface);
  const auto& info = api::downcast<TopLevelBuildInfo>(info_interface);
  TAVIK_ASSERT_EQ(info.build_location(), api::BuildLocation::Device);
  TAVIK_ASSERT_NE(scratch.gpu_va(), std::uint64_t{0});
  // Checked against the full build size even for an update, because the destination has to hold
  // the whole structure.
  const api::AccelerationStructureSizeInfo sizes = info.build_sizes();
  if (target.data().buffer()->size_in_bytes() < sizes.acceleration_structure_size_in_bytes) {
    tavik_panic("The target TLAS backing buffer must be equal or larger than the build requirement size");
  }
  // Starts as the need of a full build and is replaced by the refit need when there is a source.
  std::uint64_t need = sizes.scratch_size_in_bytes;
  build.info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
  build.info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  if (source != nullptr) {
    build.info.srcAccelerationStructure = api::downcast<TopLevelAccelerationStructure>(*source).data().handle();
    build.info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR;
    need = sizes.refit_scratch_size_in_bytes;
  }
  // The build has the whole buffer to itself, so its need is compared with the full size and no
  // allocator is involved; a need equal to the size passes.
  if (need > scratch.size_in_bytes()) tavik_panic(kTlasScratchOverflow);
  build.geometry = info.geometry_desc();
  build.range = info.range_info();
  build.info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
  build.info.flags = info.flags();
  build.info.dstAccelerationStructure = target.data().handle();
  // Vulkan allows a top-level structure exactly one geometry, the instances.
  build.info.geometryCount = 1;
  build.info.pGeometries = &build.geometry;
  build.info.scratchData.deviceAddress = scratch.gpu_va();
}

}  // namespace

// The encoder only collects packets. No Vulkan command is recorded until it comes back through
// end_acceleration_structure.
std::unique_ptr<api::AccelerationStructureCommandEncoder> CommandBuffer::begin_acceleration_structure() {
  return std::make_unique<api::AccelerationStructureCommandEncoder>();
}

// Takes ownership of the encoder and turns its packets into Vulkan commands in the order they were
// added.
void CommandBuffer::end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::CommandBuffer::end_acceleration_structure");
  TAVIK_ASSERT(encoder != nullptr);
  encoder->mark_submitted();
  for (const api::AccelerationStructurePacket& packet : encoder->packets())
    replay_acceleration_structure_packet(packet);
  // The packets hold shared pointers to scratch buffers and other resources that the GPU uses only
  // after recording, so the encoder is stored with the command buffer instead of being destroyed
  // here.
  keep_alive_.push_back(std::move(encoder));
}

void CommandBuffer::replay_acceleration_structure_packet(const api::AccelerationStructurePacket& packet) {
  // Empty on a device without ray tracing. The build paths fall back to 1 so that their scratch
  // arithmetic still works until require_ray_tracing ends the program.
  const std::optional<std::uint64_t> alignment = resources_.acceleration_structure_scratch_alignment;
  // Adds to the accesses already pending and flushes them together, so earlier unflushed ones go
  // out in the same barrier. It has to come before the command whose accesses it names.
  const auto barrier = [&](std::uint64_t dst_access) {
    pending_.dst_access |= dst_access;
    flush_barriers();
  };
  // Called before the vkCmd calls in this function, which belong to the acceleration structure
  // extension.
  const auto require_ray_tracing = [&] {
    if (!alignment) tavik_panic("No raytracing");
  };
  // A batch of bottom-level builds or updates: one build command.
  const auto bottom_levels = [&](std::string_view scope_name, std::span<const api::BottomLevelRefit> requests,
                                 const std::shared_ptr<api::Buffer>& scratch_buffer, bool update) {
    Buffer& scratch = vk_buffer(scratch_buffer);
    // The scope object lives until the lambda returns, so it spans the barrier and the build
    // command.
    const GpuScope scope = begin_scope(scope_name, true);
    checked_scratch(scratch_buffer);
    // The first pass appends the geometries of all requests and keeps only indices, because a
    // growing vector would invalidate pointers taken along the way. The second pass takes the
    // pointers once the arrays are final.
    GeometryArrays arrays;
    std::vector<std::size_t> first_geometry;
    // An update reads its source structure, so it needs read access from the start. A fresh build
    // needs it only when some geometry uses an opacity micromap.
    bool reads_micromaps = update;
    for (const api::BottomLevelRefit& refit : requests) {
      const auto& info = api::downcast<BottomLevelBuildInfo>(*refit.request.build_info);
      // Two builds with 3 and 2 geometries give first indices 0 and 3, so the second build reads
      // its geometries and its ranges from element 3 on.
      first_geometry.push_back(arrays.append(info));
      reads_micromaps = reads_micromaps || info.has_opacity_micromaps();
    }
    // Builds in one command may run at the same time, so each takes a scratch range of its own
    // from the shared buffer.
    api::BatchScratchAllocator allocator(scratch.size_in_bytes(), alignment.value_or(1));
    std::vector<VkAccelerationStructureBuildGeometryInfoKHR> infos;
    std::vector<const VkAccelerationStructureBuildRangeInfoKHR*> ranges;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const api::BottomLevelRefit& refit = requests[i];
      const auto& info = api::downcast<BottomLevelBuildInfo>(*refit.request.build_info);
      // Without a destination the structure named in the request is written: a fresh build fills
      // it, and a refit updates it in place.
      const auto& target = api::downcast<BottomLevelAccelerationStructure>(
          *(refit.destination != nullptr ? refit.destination : refit.request.blas));
      check_blas_backing(target, info.build_sizes());
      VkAccelerationStructureBuildGeometryInfoKHR build{};
      build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
      build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
      build.flags = info.flags();
      build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
      if (update) {
        build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR;
        // The source is the request's own structure even when the result goes elsewhere. Vulkan
        // permits source and destination to be the same in update mode.
        build.srcAccelerationStructure =
            api::downcast<BottomLevelAccelerationStructure>(*refit.request.blas).data().handle();
      }
      build.dstAccelerationStructure = target.data().handle();
      build.geometryCount = static_cast<std::uint32_t>(info.vk_geometries().size());
      build.pGeometries = arrays.geometries.data() + first_geometry[i];
      const api::AccelerationStructureSizeInfo sizes = info.build_sizes();
      // A refit has its own scratch need, so the size must follow the same `update` flag as the
      // mode above.
      const api::ScratchRange range = allocator.take(
          update ? sizes.refit_scratch_size_in_bytes : sizes.scratch_size_in_bytes, kBlasScratchOverflow);
      build.scratchData.deviceAddress = scratch.gpu_va() + range.offset;
      infos.push_back(build);
      // The command expects one pointer per build, leading to as many range entries as that build
      // has geometries.
      ranges.push_back(arrays.ranges.data() + first_geometry[i]);
    }
    // One barrier serves the whole batch, so builds within it are not ordered against each other
    // and must not depend on one another's results.
    barrier(kAsWrite | (reads_micromaps ? kAsRead : 0));
    require_ray_tracing();
    // Vulkan requires at least one build per command. An empty batch still flushes its barrier and
    // checks for ray tracing before it leaves.
    if (infos.empty()) return;
    vk().vkCmdBuildAccelerationStructuresKHR(command_buffer_, static_cast<std::uint32_t>(infos.size()), infos.data(),
                                             ranges.data());
  };
  const auto top_level = [&](std::string_view scope_name, const api::TopLevelBuildRequest& request,
                             const api::TopLevelAccelerationStructure* destination,
                             const std::shared_ptr<api::Buffer>& scratch_buffer, bool update) {
    TAVIK_ASSERT(scratch_buffer != nullptr);
    const api::Buffer& scratch_interface = *scratch_buffer;
    TAVIK_ASSERT(scratch_interface.desc().usage == BufferUsage::ScratchBuild);
    const Buffer& scratch = vk_buffer(scratch_buffer);
    const GpuScope scope = begin_scope(scope_name, true);
    TlasBuild build;
    // For an update the source is the request's structure, and a null destination makes it the
    // target as well.
    tlas_build_geometry_info(build, destination != nullptr ? *destination : *request.tlas, *request.build_info,
                             update ? request.tlas.get() : nullptr, scratch);
    // Read access is needed without an update too, because the build reads the bottom-level
    // structures its instances refer to.
    barrier(kAsRead | kAsWrite);
    require_ray_tracing();
    // The command takes an array of pointers to ranges, and the address of this local serves as an
    // array of one.
    const VkAccelerationStructureBuildRangeInfoKHR* range = &build.range;
    vk().vkCmdBuildAccelerationStructuresKHR(command_buffer_, 1, &build.info, &range);
  };
  const auto compact = [&](std::string_view scope_name, VkAccelerationStructureKHR source,
                           VkAccelerationStructureKHR destination) {
    // Compact mode needs a destination created with at least the compacted size, the value that
    // write_sizes queries for a source.
    const GpuScope scope = begin_scope(scope_name, true);
    const VkCopyAccelerationStructureInfoKHR info{.sType = VK_STRUCTURE_TYPE_COPY_ACCELERATION_STRUCTURE_INFO_KHR,
                                                  .pNext = nullptr,
                                                  .src = source,
                                                  .dst = destination,
                                                  .mode = VK_COPY_ACCELERATION_STRUCTURE_MODE_COMPACT_KHR};
    // The copy reads the source and writes the destination, so one barrier asks for both accesses.
    barrier(kAsRead | kAsWrite);
    require_ray_tracing();
    vk().vkCmdCopyAccelerationStructureKHR(command_buffer_, &info);
  };
  const auto write_sizes = [&](const std::vector<VkAccelerationStructureKHR>& handles,
                               const api::AccelerationStructurePropertiesReadback& readback) {
    const QueryPool& pool = api::downcast<AccelerationStructurePropertiesReadback>(readback).query_pool();
    // The sizes go into the query pool and no structure is written, so read access is enough.
    barrier(kAsRead);
    require_ray_tracing();
    // A count of zero is not allowed by Vulkan, so an empty list ends here, after the barrier.
    if (handles.empty()) return;
    // Results start at query 0 in list order: three handles fill queries 0 to 2.
    vk().vkCmdWriteAccelerationStructuresPropertiesKHR(
        command_buffer_, static_cast<std::uint32_t>(handles.size()), handles.data(),
        VK_QUERY_TYPE_ACCELERATION_STRUCTURE_COMPACTED_SIZE_KHR, pool.handle(), 0);
  };

  // The branch is chosen at compile time per packet type. A new packet type without a branch here
  // still compiles and ends up in replay_cluster_packet.
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, as::Timestamp>) {
          // A timestamp touches no acceleration structure, so this branch asks for no barrier and
          // no ray tracing check.
          const auto& pool = api::downcast<QueryPool>(*p.query_pool);
          write_timestamp(pool.handle(), p.index);
        } else if constexpr (std::is_same_v<P, as::BatchBuildOpacityMicromapArray>) {
          Buffer& scratch = vk_buffer(p.scratch);
          const GpuScope scope = begin_scope("batch build OMMs", true);
          TAVIK_ASSERT_NE(scratch.gpu_va(), std::uint64_t{0});
          TAVIK_ASSERT_EQ(scratch.desc().usage, BufferUsage::ScratchBuild);
          std::vector<OpacityMicromapBuild> builds;
          // Each request is flattened into handles, addresses and sizes. The histogram entries
          // remain a span into the build info, which the packet keeps alive during the call.
          for (const api::OpacityMicromapArrayBuildRequest& request : p.build_requests) {
            const auto& info = api::downcast<OpacityMicromapBuildInfo>(*request.build_info);
            const auto& array = api::downcast<OpacityMicromapArray>(*request.omm);
            builds.push_back({.destination = array.handle(),
                              .flags = info.flags(),
                              .histogram_entries = info.histogram_entries(),
                              .input_address = vk_buffer(info.input_buffer()).gpu_va(),
                              .per_omm_descs_address = vk_buffer(info.per_omm_descs_buffer()).gpu_va(),
                              .scratch_size = info.build_sizes().scratch_size_in_bytes});
          }
          record_opacity_micromap_builds(
              vk(), command_buffer_, builds,
              {.address = scratch.gpu_va(), .size = scratch.size_in_bytes(), .alignment = alignment.value_or(1)}, [&] {
                // Runs after the scratch ranges are placed and just before the build is recorded.
                // Only write access is asked for, as these builds have no source structure.
                barrier(kAsWrite);
                require_ray_tracing();
              });
        } else if constexpr (std::is_same_v<P, as::BatchBuildBottomLevel>) {
          std::vector<api::BottomLevelRefit> builds;
          // Builds borrow the refit request type with a null destination, so bottom_levels can
          // serve both; with `update` false the request's structure is the target and no source is
          // set.
          for (const auto& request : p.build_requests) builds.push_back({request, nullptr});
          bottom_levels("batch build blases", builds, p.scratch, false);
        } else if constexpr (std::is_same_v<P, as::BatchRefitBottomLevel>) {
          bottom_levels("batch refit blas", p.refit_requests, p.scratch, true);
        } else if constexpr (std::is_same_v<P, as::CompactBottomLevel>) {
          compact("compact blas", api::downcast<BottomLevelAccelerationStructure>(*p.blas).data().handle(),
                  api::downcast<BottomLevelAccelerationStructure>(*p.compacted_blas).data().handle());
        } else if constexpr (std::is_same_v<P, as::CompactTopLevel>) {
          compact("compact tlas", api::downcast<TopLevelAccelerationStructure>(*p.tlas).data().handle(),
                  api::downcast<TopLevelAccelerationStructure>(*p.compacted_tlas).data().handle());
        } else if constexpr (std::is_same_v<P, as::BuildTopLevel>) {
          top_level("build tlas", p.build_request, nullptr, p.scratch, false);
        } else if constexpr (std::is_same_v<P, as::RefitTopLevel>) {
          // dst_tlas may be null, in which case the refit updates the request's structure in
          // place.
          top_level("Refit tlas", p.refit_request, p.dst_tlas.get(), p.scratch, true);
        } else if constexpr (std::is_same_v<P, as::WriteBlasCompactedSize>) {
          // Handles keep the order of the packet's list, so query i holds the compacted size of
          // blases[i].
          std::vector<VkAccelerationStructureKHR> handles;
          for (const auto& blas : p.blases) {
            handles.push_back(api::downcast<BottomLevelAccelerationStructure>(*blas).data().handle());
          }
          write_sizes(handles, *p.acceleration_structure_properties_readback);
        } else if constexpr (std::is_same_v<P, as::WriteTlasCompactedSize>) {
          // The single handle lands in query 0 of the readback's pool.
          write_sizes({api::downcast<TopLevelAccelerationStructure>(*p.tlas).data().handle()},
                      *p.acceleration_structure_properties_readback);
        } else {
          // Here a missing alignment becomes 0, not 1, so the receiver can still tell that the
          // device has no ray tracing. Passing the barrier lambda lets cluster commands merge with
          // pending accesses in the same way as the packets above.
          AccelerationStructureReplayContext context{
              .vk = vk(),
              .command_buffer = command_buffer_,
              .owner = *this,
              .scratch_alignment = alignment.value_or(0),
              .barrier = barrier,
          };
          replay_cluster_packet(context, packet);
        }
      },
      packet);
}

}  // namespace tavik_render_backend_vulkan
