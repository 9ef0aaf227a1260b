/*
 * Manages the GPU buffer that shaders write log packets into: it is created host-readable, zeroed
 * by a recorded command, named to shaders through push constants, and finally handed to the shared
 * log decoder. The recording methods only add commands, so their effects appear when the GPU runs
 * them.
 */
#include "shader_log_buffer.hpp"

#include <array>

namespace tavik_render_backend_vulkan {

namespace logging = api::shader_logging;

ShaderDebugState::ShaderDebugState(const ResourceContext& resources, const logging::GpuLogInfo& info)
    : buffer_(Buffer::create(resources, logging::kVkShaderLogBufferName, logging::kShaderLogBufferSize,
                             {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage})),
      info_(info) {}

void ShaderDebugState::record_clear(const DeviceFunctions& vk, VkCommandBuffer command_buffer) const {
  vk.vkCmdFillBuffer(command_buffer, buffer_->handle(), 0, VK_WHOLE_SIZE, 0);
}

void ShaderDebugState::push_scope_constants(const DeviceFunctions& vk, VkCommandBuffer command_buffer,
                                            VkPipelineLayout layout, std::uint32_t command_index,
                                            const Buffer* version_heap) const {
  const std::array<std::uint32_t, 3> words{buffer_->render_handle().raw(), command_index,
                                           version_heap != nullptr ? version_heap->render_handle().raw() : 0u};
  // Without a heap only bytes 28 to 35 are pushed and word 9 keeps whatever was there; with one
  // the push extends to byte 39.
  const std::uint32_t count = version_heap != nullptr ? 3 : 2;
  vk.vkCmdPushConstants(command_buffer, layout, VK_SHADER_STAGE_ALL, kShaderLogPushConstantOffset,
                        count * static_cast<std::uint32_t>(sizeof(std::uint32_t)), words.data());
}

void ShaderDebugState::decode(std::span<const std::string> tracked_commands) const {
  logging::process_gpu_log(tracked_commands, logging::ShaderLogState{buffer_, info_});
}

}  // namespace tavik_render_backend_vulkan
