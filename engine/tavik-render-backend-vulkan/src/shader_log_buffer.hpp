#pragma once
// The shader log buffer of one Vulkan command buffer: made and cleared on the
// GPU when the command buffer begins, named to shaders through push-constant
// words 7-9 of every tracked scope, and decoded on the CPU once the GPU has
// finished with it. Owned by its command buffer and used by the recording
// thread only; decoding may end the program (failed shader assertions).

#include <tavik_render_backend_api/shader_logging.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "buffer.hpp"
#include "resource_context.hpp"

namespace tavik_render_backend_vulkan {

// Byte offset of word 7 of the bindless push-constant block; the words before
// it belong to the replayed packets.
inline constexpr std::uint32_t kShaderLogPushConstantOffset = 28;

class ShaderDebugState {
 public:
  // Makes the "Vk Shader debug buffer"; nothing is recorded yet.
  ShaderDebugState(const ResourceContext& resources, const api::shader_logging::GpuLogInfo& info);

  // Records the clear of the whole buffer. The caller orders it after earlier
  // transfer work and before the first shader that logs.
  void record_clear(const DeviceFunctions& vk, VkCommandBuffer command_buffer) const;

  // Records words 7 and 8 (the buffer's handle, `command_index`) and, with
  // `version_heap`, word 9 (the heap's handle).
  void push_scope_constants(const DeviceFunctions& vk, VkCommandBuffer command_buffer, VkPipelineLayout layout,
                            std::uint32_t command_index, const Buffer* version_heap) const;

  // Logs the packets the shaders wrote; only valid once the GPU is done.
  void decode(std::span<const std::string> tracked_commands) const;

  const std::shared_ptr<Buffer>& buffer() const { return buffer_; }
  const api::shader_logging::GpuLogInfo& info() const { return info_; }

 private:
  std::shared_ptr<Buffer> buffer_;
  api::shader_logging::GpuLogInfo info_;
};

}  // namespace tavik_render_backend_vulkan
