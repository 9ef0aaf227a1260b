#pragma once
// The Vulkan `ShaderDispatcher`: records a whole render pass of indexed draws
// straight into a command buffer, bypassing the packet encoders. Stateless and
// freely shared; a call touches only the command buffer it is given, whose
// keep-alive list then holds the pipelines, index buffers and descriptor set
// until the GPU is done with them.

#include <tavik_render_backend_api/shader_dispatcher.hpp>

#include <string>

namespace tavik_render_backend_vulkan {

class ShaderDispatcher final : public tavik_render_backend_api::ShaderDispatcher {
 public:
  std::string debug_text() const override { return "ShaderDispatcher"; }
  // Pipeline i draws list i; surplus entries of the longer list are ignored.
  // Each draw pushes the pass's descriptor-set handle and its own constants
  // (at most 6) and binds its 32-bit index buffer.
  void dispatch_draws(tavik_render_backend_api::CommandBuffer& command_buffer,
                      const tavik_render_backend_api::RenderPassBeginInfo& info,
                      std::span<const std::shared_ptr<tavik_render_backend_api::Pipeline>> pipelines,
                      std::uint32_t stencil_reference,
                      std::span<const std::vector<tavik_render_backend_api::IndexedDraw>> draws) override;
};

}  // namespace tavik_render_backend_vulkan
