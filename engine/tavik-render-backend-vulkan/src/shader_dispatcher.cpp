/*
 * Records a complete render pass of indexed draws into one command buffer. Pass setup comes first,
 * then each pipeline is bound once and its draws follow, and teardown closes the pass. At the end,
 * copies of the arguments go onto the command buffer's keep-alive list, because the recorded
 * commands refer to those objects after this call returns.
 */
#include "shader_dispatcher.hpp"

#include <tavik_render_backend_api/command_packets.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <algorithm>
#include <vector>

#include "bindless_pool.hpp"
#include "buffer.hpp"
#include "command_buffer.hpp"
#include "pipeline.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace api = tavik_render_backend_api;

// What one call recorded refers to, kept until the command buffer retires.
struct DispatchedDraws final : api::BackendObject {
  std::vector<std::shared_ptr<api::Pipeline>> pipelines;
  std::vector<std::vector<api::IndexedDraw>> draws;
  api::RenderPassBeginInfo info;
};

}  // namespace

void ShaderDispatcher::dispatch_draws(api::CommandBuffer& command_buffer_object, const api::RenderPassBeginInfo& info,
                                      std::span<const std::shared_ptr<api::Pipeline>> pipelines,
                                      std::uint32_t stencil_reference,
                                      std::span<const std::vector<api::IndexedDraw>> draws) {
  auto& command_buffer = api::downcast<CommandBuffer>(command_buffer_object);
  const DeviceFunctions& vk = command_buffer.vk();
  const VkCommandBuffer handle = command_buffer.handle();
  // The scope objects work by lifetime: this one lasts until the function returns, so it also
  // spans the teardown, while pipeline_scope below ends with its loop iteration.
  const GpuScope pass_scope = command_buffer.begin_scope(info.name, true);
  command_buffer.setup_render_pass(info);
  // Reports made while recording the draws name the pass and what it binds.
  command_buffer.label_commands(info.descriptor_set.get());
  // Set once for the whole pass, so every pipeline drawn here shares the same reference value.
  vk.vkCmdSetStencilReference(handle, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_reference);
  const std::size_t count = std::min(pipelines.size(), draws.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& pipeline = api::downcast<Pipeline>(*pipelines[i]);
    const GpuScope pipeline_scope = command_buffer.begin_scope(pipeline.name(), false);
    vk.vkCmdBindPipeline(handle, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.handle());
    for (const api::IndexedDraw& draw : draws[i]) {
      const auto& index_buffer = api::downcast<Buffer>(*draw.index_buffer);
      // The pass's descriptor-set handle, then the draw's constants; more than 6 end the program.
      const api::ReplayConstants words = api::replay_constants(info.descriptor_set.get(), draw.push_constants);
      // The layout comes from the command buffer's descriptor pool and not from the pipeline, so
      // the pipelines drawn here must be compatible with that shared layout.
      vk.vkCmdPushConstants(handle, command_buffer.descriptor_pool_->pipeline_layout(), VK_SHADER_STAGE_ALL, 0,
                            static_cast<std::uint32_t>(sizeof(words)), words.data());
      vk.vkCmdBindIndexBuffer(handle, index_buffer.handle(), draw.index_offset_in_bytes, VK_INDEX_TYPE_UINT32);
      // The first index stays 0 because the bound byte offset already selects the start: an offset
      // of 12 begins at the fourth 32-bit index.
      vk.vkCmdDrawIndexed(handle, draw.index_count, draw.instance_count, 0, 0, 0);
    }
  }
  command_buffer.tear_down_render_pass(info);
  auto kept = std::make_unique<DispatchedDraws>();
  // The full lists are copied, including surplus entries that were not drawn.
  kept->pipelines.assign(pipelines.begin(), pipelines.end());
  kept->draws.assign(draws.begin(), draws.end());
  kept->info = info;
  command_buffer.keep_alive_.push_back(std::move(kept));
}

}  // namespace tavik_render_backend_vulkan
