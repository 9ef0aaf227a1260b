// Replay of compute encoders: descriptor-set transitions first, then one bind,
// push and dispatch per packet, each dispatch in a GPU scope named after its
// pipeline and after a barrier over earlier shader work. A parallel encoder is
// ordered the same way: every shader reaches every resource through the
// bindless arrays, so nothing but a barrier tells the synchronization checker
// that one dispatch does not touch what the one before it wrote or read.

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include "bindless_pool.hpp"
#include "buffer.hpp"
#include "command_buffer.hpp"
#include "pipeline.hpp"
#include "query_pool.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace compute = api::compute_packet;

constexpr std::uint64_t kShaderReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;

const api::DescriptorSet* descriptor_set_of(const api::ComputePacket& packet) {
  return std::visit(
      [](const auto& p) -> const api::DescriptorSet* {
        if constexpr (requires { p.descriptor_set; }) {
          return p.descriptor_set.get();
        } else {
          return nullptr;
        }
      },
      packet);
}

}  // namespace

// Slot 0 and the six words after it are written for every packet, so a packet
// without push constants never sees the words of the one before.
void CommandBuffer::push_constants(const api::DescriptorSet* descriptor_set, const api::PushConstants& constants,
                                   const Buffer* arguments) {
  label_commands(descriptor_set, arguments);
  const api::ReplayConstants words = api::replay_constants(descriptor_set, constants);
  vk().vkCmdPushConstants(command_buffer_, descriptor_pool_->pipeline_layout(), VK_SHADER_STAGE_ALL, 0,
                          static_cast<std::uint32_t>(sizeof(words)), words.data());
}

void CommandBuffer::end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::CommandBuffer::end_compute");
  TAVIK_ASSERT(encoder != nullptr);
  encoder->mark_submitted();
  for (const api::ComputePacket& packet : encoder->packets()) {
    if (std::holds_alternative<compute::ConvertLinearAlgebraMatrix>(packet)) api::not_implemented();
    transition_descriptor_set(descriptor_set_of(packet));
  }
  for (const api::ComputePacket& packet : encoder->packets()) replay_compute_packet(packet);
  keep_alive_.push_back(std::move(encoder));
}

void CommandBuffer::replay_compute_packet(const api::ComputePacket& packet) {
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, compute::Timestamp>) {
          const auto& pool = api::downcast<QueryPool>(*p.query_pool);
          write_timestamp(pool.handle(), p.index);
        } else if constexpr (std::is_same_v<P, compute::Dispatch>) {
          const auto& pipeline = api::downcast<Pipeline>(*p.pipeline);
          if (pipeline.source()) dispatched_.push_back(p.pipeline);
          const GpuScope scope = begin_scope(pipeline.name(), true);
          pending_.dst_access |= kShaderReadWrite;
          flush_barriers();
          push_constants(p.descriptor_set.get(), p.push_constants);
          vk().vkCmdBindPipeline(command_buffer_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.handle());
          if (p.base == std::array<std::uint32_t, 3>{}) {
            vk().vkCmdDispatch(command_buffer_, p.x, p.y, p.z);
          } else {
            vk().vkCmdDispatchBase(command_buffer_, p.base[0], p.base[1], p.base[2], p.x, p.y, p.z);
          }
        } else if constexpr (std::is_same_v<P, compute::DispatchIndirect>) {
          const auto& pipeline = api::downcast<Pipeline>(*p.pipeline);
          const auto& indirect = api::downcast<Buffer>(*p.indirect_buffer);
          if (pipeline.source()) dispatched_.push_back(p.pipeline);
          const GpuScope scope = begin_scope(pipeline.name(), true);
          pending_.dst_access |= kShaderReadWrite | VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
          flush_barriers();
          push_constants(p.descriptor_set.get(), p.push_constants, &indirect);
          vk().vkCmdBindPipeline(command_buffer_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.handle());
          vk().vkCmdDispatchIndirect(command_buffer_, indirect.handle(), p.offset);
        } else {
          // Work graphs do not exist on Vulkan.
          api::not_implemented();
        }
      },
      packet);
}

}  // namespace tavik_render_backend_vulkan
