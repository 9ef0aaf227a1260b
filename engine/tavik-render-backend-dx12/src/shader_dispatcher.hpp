#pragma once
// The Direct3D 12 `ShaderDispatcher`: records a whole render pass of indexed
// draws, grouped by pipeline, straight into a direct command list. Every draw
// uses 32-bit indices and the pass's descriptor set, whose table is written
// once for the pass. Stateless; the command buffer it records into is used
// by one thread at a time. A command buffer, pipeline or index buffer of
// another back end, a compute pipeline, more than six push-constant words or
// a list that is not a direct list end the program.

#include <tavik_render_backend_api/shader_dispatcher.hpp>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavik_render_backend_dx12 {

namespace api = tavik_render_backend_api;

class ShaderDispatcher final : public api::ShaderDispatcher {
 public:
  std::string debug_text() const override { return "ShaderDispatcher"; }
  // Pipelines and draw lists are taken pairwise; the longer array's extra
  // entries are ignored. The pipelines, draws and pass are kept alive by the
  // command buffer as one entry until the queue retires it.
  void dispatch_draws(api::CommandBuffer& command_buffer, const api::RenderPassBeginInfo& info,
                      std::span<const std::shared_ptr<api::Pipeline>> pipelines, std::uint32_t stencil_reference,
                      std::span<const std::vector<api::IndexedDraw>> draws) override;
};

}  // namespace tavik_render_backend_dx12
