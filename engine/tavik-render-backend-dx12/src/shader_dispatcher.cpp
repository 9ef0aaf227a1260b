#include "shader_dispatcher.hpp"

#include <tavik_render_backend_api/command_packets.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <optional>

#include "buffer.hpp"
#include "command_buffer.hpp"
#include "pipeline.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// What one call recorded refers to, kept until the command buffer retires.
struct DispatchedDraws {
  std::vector<std::shared_ptr<api::Pipeline>> pipelines;
  std::vector<std::vector<api::IndexedDraw>> draws;
  api::RenderPassBeginInfo info;
};

const Pipeline& graphics_pipeline(const api::Pipeline& pipeline) {
  const auto& native = api::downcast<Pipeline>(pipeline);
  if (!native.is_graphics()) {
    tavik_panic(
        fmt::format("Pipeline contents mismatch, expected graphics pipeline, got {}", native.contents_debug_text()));
  }
  return native;
}

}  // namespace

void ShaderDispatcher::dispatch_draws(api::CommandBuffer& command_buffer_object, const api::RenderPassBeginInfo& info,
                                      std::span<const std::shared_ptr<api::Pipeline>> pipelines,
                                      std::uint32_t stencil_reference,
                                      std::span<const std::vector<api::IndexedDraw>> draws) {
  auto& command_buffer = api::downcast<CommandBuffer>(command_buffer_object);
  TAVIK_ASSERT(command_buffer.type_ == D3D12_COMMAND_LIST_TYPE_DIRECT,
               "the shader dispatcher records render passes into direct command lists only");
  ID3D12GraphicsCommandList* list = command_buffer.list();
  const std::size_t count = std::min(pipelines.size(), draws.size());

  // Every transition the pass needs goes out in the one barrier before it.
  const api::DescriptorSet* descriptor_set = info.descriptor_set.get();
  command_buffer.require_set_states(descriptor_set, true);
  for (std::size_t i = 0; i < count; ++i) {
    for (const api::IndexedDraw& draw : draws[i]) {
      command_buffer.require_state(api::downcast<Buffer>(*draw.index_buffer), D3D12_RESOURCE_STATE_INDEX_BUFFER);
    }
  }
  if (!command_buffer.setup_render_pass(info)) {
    log_unsupported("render targets without a render-target view");
    return;
  }
  // The pass shares one descriptor set, so one table serves every draw; with
  // none left (logged) the pass is set up and cleared but draws nothing.
  const std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> table = command_buffer.write_dispatch_table(descriptor_set);
  if (table) {
    command_buffer.bind_graphics_root(*table);
    std::optional<D3D_PRIMITIVE_TOPOLOGY> topology;
    for (std::size_t i = 0; i < count; ++i) {
      const Pipeline& pipeline = graphics_pipeline(*pipelines[i]);
      command_buffer.begin_scope(pipeline.name(), false);
      list->SetPipelineState(pipeline.native());
      list->OMSetStencilRef(stencil_reference);
      if (topology != pipeline.topology()) {
        topology = pipeline.topology();
        list->IASetPrimitiveTopology(*topology);
      }
      for (const api::IndexedDraw& draw : draws[i]) {
        const auto& indices = api::downcast<Buffer>(*draw.index_buffer);
        TAVIK_ASSERT(draw.index_offset_in_bytes + std::uint64_t{draw.index_count} * 4 <= indices.size_in_bytes(),
                     "{} indices at {} past the end of `{}`", draw.index_count, draw.index_offset_in_bytes,
                     indices.name());
        // The pass's descriptor-set handle, then the draw's constants; more than 6 end the program.
        const api::ReplayConstants words = api::replay_constants(descriptor_set, draw.push_constants);
        list->SetGraphicsRoot32BitConstants(0, static_cast<UINT>(words.size()), words.data(), 0);
        const D3D12_INDEX_BUFFER_VIEW view{indices.native()->GetGPUVirtualAddress(),
                                           static_cast<UINT>(indices.size_in_bytes()), DXGI_FORMAT_R32_UINT};
        list->IASetIndexBuffer(&view);
        list->DrawIndexedInstanced(draw.index_count, draw.instance_count,
                                   static_cast<UINT>(draw.index_offset_in_bytes / 4), 0, 0);
      }
      command_buffer.end_scope();
    }
  }
  // This device has no native render passes: nothing is left to tear down
  // after the last draw.
  command_buffer.end_scope();
  auto kept = std::make_shared<DispatchedDraws>();
  kept->pipelines.assign(pipelines.begin(), pipelines.end());
  kept->draws.assign(draws.begin(), draws.end());
  kept->info = info;
  command_buffer.keep_alive_.push_back(std::move(kept));
}

}  // namespace tavik_render_backend_dx12
