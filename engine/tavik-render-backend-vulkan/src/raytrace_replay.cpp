// Replay of ray-tracing encoders, the way compute encoders are replayed:
// descriptor-set transitions first, then per ray dispatch its constants, the
// shader-binding-table regions, a barrier over earlier shader work (in a
// parallel encoder too, as compute_replay.cpp says why) and the trace, in a GPU
// scope named after the pipeline.

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/raytrace_encoder.hpp>

#include <array>

#include "acceleration_structures.hpp"
#include "buffer.hpp"
#include "command_buffer.hpp"
#include "pipeline.hpp"
#include "query_pool.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace rt = api::raytrace_packet;

// Earlier writes have to be visible to both the reads and the writes of the shaders a trace runs.
constexpr std::uint64_t kShaderReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;

// Ray generation, miss, hit and (always empty) callable regions.
std::array<VkStridedDeviceAddressRegionKHR, 4> sbt_regions(const Buffer& sbt, const api::SbtStrideData& s) {
  // The strides hold offsets from the start of the table, while Vulkan wants device addresses.
  // With the buffer at 4096, a miss table at 64 with stride 32 and size 96 becomes {4160, 32, 96},
  // three records. The ray generation region holds a single record, and Vulkan requires its stride
  // to equal its size.
  const std::uint64_t base = sbt.gpu_va();
  return {{
      {base + s.ray_generation_shader_record_start_address, s.ray_generation_shader_record_size_in_bytes,
       s.ray_generation_shader_record_size_in_bytes},
      {base + s.miss_shader_table_start_address, s.miss_shader_table_stride_in_bytes,
       s.miss_shader_table_size_in_bytes},
      {base + s.hit_group_table_start_address, s.hit_group_table_stride_in_bytes, s.hit_group_table_size_in_bytes},
      {0, 0, 0},
  }};
}

}  // namespace

// The flag is only handed to the encoder; `end_raytrace` replays both kinds in the same way.
std::unique_ptr<api::RaytraceCommandEncoder> CommandBuffer::begin_raytrace() {
  return std::make_unique<api::RaytraceCommandEncoder>(false);
}
std::unique_ptr<api::RaytraceCommandEncoder> CommandBuffer::begin_parallel_raytrace() {
  return std::make_unique<api::RaytraceCommandEncoder>(true);
}

// Nothing reaches the command buffer until this call. It walks the packets twice, so the
// descriptor sets of the whole encoder are transitioned before its first trace is recorded.
void CommandBuffer::end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::CommandBuffer::end_raytrace");
  TAVIK_ASSERT(encoder != nullptr);
  encoder->mark_submitted();
  for (const api::RaytracePacket& packet : encoder->packets()) {
    std::visit(
        [&](const auto& p) {
          // Packet types without a `descriptor_set` member are skipped at compile time.
          if constexpr (requires { p.descriptor_set; }) transition_descriptor_set(p.descriptor_set.get());
        },
        packet);
  }
  for (const api::RaytracePacket& packet : encoder->packets()) replay_raytrace_packet(packet);
  // Moved last, since the loops read its packets. The encoder then lives on the keep-alive list,
  // which the queue drops once the GPU has finished the submission.
  keep_alive_.push_back(std::move(encoder));
}

void CommandBuffer::replay_raytrace_packet(const api::RaytracePacket& packet) {
  const auto bind = [&](const Pipeline& pipeline) {
    vk().vkCmdBindPipeline(command_buffer_, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, pipeline.handle());
    // The alignment is present only where ray tracing is; without it the program ends before a
    // trace is recorded.
    if (!resources_.shader_group_base_alignment) tavik_panic("No raytracing");
  };
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, rt::Timestamp>) {
          const auto& pool = api::downcast<QueryPool>(*p.query_pool);
          write_timestamp(pool.handle(), p.index);
        } else if constexpr (std::is_same_v<P, rt::Raytrace>) {
          const auto& pipeline = api::downcast<Pipeline>(*p.pipeline);
          const Buffer& sbt = vk_buffer(p.sbt_buffer);
          // Held in a local so that the scope stays open over the barrier, the constants and the
          // trace.
          const GpuScope scope = begin_scope(pipeline.name(), true);
          const auto regions = sbt_regions(sbt, p.sbt_strides);
          // Added to the pending barrier before the flush, so one flush covers this trace together
          // with transitions still waiting.
          pending_.dst_access |= kShaderReadWrite;
          flush_barriers();
          push_constants(p.descriptor_set.get(), p.push_constants);
          bind(pipeline);
          vk().vkCmdTraceRaysKHR(command_buffer_, &regions[0], &regions[1], &regions[2], &regions[3], p.x, p.y, p.z);
        } else if constexpr (std::is_same_v<P, rt::RaytraceIndirect>) {
          const auto& pipeline = api::downcast<Pipeline>(*p.pipeline);
          const Buffer& sbt = vk_buffer(p.sbt_buffer);
          const GpuScope scope = begin_scope(pipeline.name(), true);
          const Buffer& indirect = vk_buffer(p.indirect_buffer);
          const auto regions = sbt_regions(sbt, p.sbt_strides);
          // The GPU reads the ray counts from a buffer that earlier work may have written, so the
          // barrier covers that read too.
          pending_.dst_access |= kShaderReadWrite | VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
          flush_barriers();
          push_constants(p.descriptor_set.get(), p.push_constants, &indirect);
          bind(pipeline);
          // Width, height and depth are fetched from this address when the GPU executes the
          // command: a buffer at 8192 with offset 24 is read at 8216.
          vk().vkCmdTraceRaysIndirectKHR(command_buffer_, &regions[0], &regions[1], &regions[2], &regions[3],
                                         indirect.gpu_va() + p.offset);
        }
      },
      packet);
}

}  // namespace tavik_render_backend_vulkan
