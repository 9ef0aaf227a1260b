// Replay of render encoders: the pass's attachment transitions and one
// barrier batch before the pass, a framebuffer for this pass instance, then one
// bind, push and draw per packet. Inside the pass the only barrier is the one
// before each draw of a pass whose attachments can be sampled
// (`record_attachment_read_barrier`). The transitions back to the resting
// layouts join the next batch.

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>

#include <algorithm>
#include <vector>

#include "barriers.hpp"
#include "bindless_pool.hpp"
#include "buffer.hpp"
#include "command_buffer.hpp"
#include "format_mapping.hpp"
#include "pipeline.hpp"
#include "query_pool.hpp"
#include "render_pass.hpp"
#include "texture.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace render = api::render_packet;

// Read is included beside write because loading and blending read the attachment. The mask is the
// destination access before the pass and the source access after it.
constexpr std::uint64_t kColorAttachmentAccess =
    VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
constexpr std::uint64_t kDepthStencilAccess =
    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
// A stride covers the draw id and the command: 4 + 20 bytes for the five 32-bit fields of an
// indexed draw, and 4 + 12 for the three group counts of a mesh draw.
constexpr std::uint32_t kIndexedIndirectStride = 24;
constexpr std::uint32_t kMeshIndirectStride = 16;
// Each indirect record starts with the draw id, which the command skips.
constexpr VkDeviceSize kIndirectArgumentsOffset = 4;

// Uint8 leaves the switch for the panic below, as does a value outside the enumeration, so neither
// indexed draw can bind an index type the device was not set up for.
VkIndexType vk_index_type(api::IndexFormat format) {
  switch (format) {
    case api::IndexFormat::Uint32: return VK_INDEX_TYPE_UINT32;
    case api::IndexFormat::Uint16: return VK_INDEX_TYPE_UINT16;
    case api::IndexFormat::Uint8: break;
  }
  tavik_panic(
      "vkCmdBindIndexBuffer with UINT8 requires the indexTypeUint8 feature, which we do not enable; use a 16/32-bit "
      "index format for IBV draws");
}

// How a depth-stencil attachment is used inside the pass.
struct DepthStencilUse {
  // The view placed in the framebuffer; for a read-only stencil-only format it is the texture's
  // stencil view.
  VkImageView view = VK_NULL_HANDLE;
  VkImageAspectFlags aspect = 0;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Destination access of the barrier into the pass, and source access of the one out of it.
  std::uint64_t access = 0;
};

// Setup and teardown each call this with the same texture and mode, so the second barrier undoes
// exactly what the first did. The layout must also equal the one the render pass was created with:
// `mode` here has to agree with `read_only` there, since the pass performs no transition that
// could reconcile them.
DepthStencilUse depth_stencil_use(const Texture& texture, api::DepthStencilMode mode) {
  const VkFormat format = to_vk_format(texture.desc().format);
  if (mode == api::DepthStencilMode::DepthStencilRenderTarget) {
    return {texture.view(), texture.subresource_range().aspectMask, depth_stencil_layout(format, false),
            kDepthStencilAccess};
  }
  // A stencil-only layout exists only for stencil-only formats; a format that
  // also holds depth is read through its whole view in the combined layout.
  const VkImageLayout layout = depth_stencil_layout(format, true);
  if (layout == VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL) {
    // The stencil view is optional on a texture, but this layout cannot be used without one, hence
    // the assertion before the dereference.
    const std::optional<VkImageView> stencil = texture.stencil_view();
    TAVIK_ASSERT(stencil.has_value());
    return {*stencil, VK_IMAGE_ASPECT_STENCIL_BIT, layout, VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT};
  }
  return {texture.view(), texture.subresource_range().aspectMask, layout,
          VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT};
}

VkImageMemoryBarrier2 attachment_barrier(const Texture& texture, VkImageAspectFlags aspect, VkImageLayout old_layout,
                                         VkImageLayout new_layout, std::uint64_t src_access, std::uint64_t dst_access) {
  // Works on a copy of the texture's range: only the aspect is replaced, and the mip levels and
  // layers stay the texture's own.
  VkImageSubresourceRange range = texture.subresource_range();
  range.aspectMask = aspect;
  return image_transition(texture.image(), range, old_layout, new_layout, src_access, dst_access);
}

}  // namespace

// Queues the barriers, flushes them, creates the framebuffer and opens the pass, in that order:
// Vulkan allows no layout change from a barrier inside a render pass, so whatever the draws need
// in another layout must be moved before `vkCmdBeginRenderPass`. `views` and `clear_values` grow
// together and are indexed by attachment number, colours first and depth-stencil last, as in
// `render_pass_attachments`.
void CommandBuffer::setup_render_pass(const api::RenderPassBeginInfo& info) {
  TAVIK_ASSERT(info.render_pass != nullptr);
  const auto& render_pass = api::downcast<RenderPass>(*info.render_pass);
  std::vector<VkImageView> views;
  std::vector<VkClearValue> clear_values;
  views.reserve(info.render_targets.size() + 1);
  clear_values.reserve(info.render_targets.size() + 1);
  for (const std::shared_ptr<api::Texture>& target : info.render_targets) {
    auto& texture = api::downcast<Texture>(*target);
    // The source access names both ways a target may have been written before, by a shader or as
    // an attachment, so that either kind of write is visible to the load and the draws.
    pending_.image_barriers.push_back(attachment_barrier(
        texture, texture.subresource_range().aspectMask, texture.layout_before_use(),
        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
        kColorAttachmentAccess));
  }
  transition_descriptor_set(info.descriptor_set.get());
  for (const std::shared_ptr<api::Texture>& target : info.render_targets) {
    const auto& texture = api::downcast<Texture>(*target);
    views.push_back(texture.view());
    // `get_if` gives null for a depth clear value, and a missing value gives null too. Either one
    // stops below, whatever load operation the pass uses, so every colour target needs a colour
    // clear value.
    const auto* colour =
        texture.desc().clear_value ? std::get_if<api::ColorClearValue>(&*texture.desc().clear_value) : nullptr;
    if (colour == nullptr) {
      tavik_panic(
          "Unexpected depth clear value in render_targets, depth targets need to be specified in depth_stencil_state");
    }
    VkClearValue value{};
    std::copy(std::begin(colour->rgba), std::end(colour->rgba), value.color.float32);
    clear_values.push_back(value);
  }
  if (const auto& depth_stencil = info.depth_stencil_state) {
    TAVIK_ASSERT(depth_stencil->attachment != nullptr);
    auto& texture = api::downcast<Texture>(*depth_stencil->attachment);
    // The mode decides the view, aspect, layout and access together; the barrier and the
    // framebuffer entry must both come from this one result.
    const DepthStencilUse use = depth_stencil_use(texture, depth_stencil->mode);
    pending_.image_barriers.push_back(
        attachment_barrier(texture, use.aspect, texture.layout_before_use(), use.layout,
                           VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, use.access));
    views.push_back(use.view);
    const auto* depth =
        texture.desc().clear_value ? std::get_if<api::DepthClearValue>(&*texture.desc().clear_value) : nullptr;
    if (depth == nullptr) tavik_panic("Unexpected color clear value on depth / stencil target");
    VkClearValue value{};
    value.depthStencil = {depth->depth, depth->stencil};
    clear_values.push_back(value);
  }
  // The indirect read is added only when the begin info lists indirect buffers, so a pass with
  // indirect draws depends on the caller filling that list.
  if (!info.indirect_buffers.empty()) pending_.dst_access |= VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
  pending_.dst_access |= VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_INDEX_READ_BIT;
  // Last point at which the queued transitions can be recorded ahead of the pass; anything queued
  // later waits for the next flush.
  flush_barriers();

  // The number, order and formats of the views must match the render pass's attachment
  // descriptions, or Vulkan rejects the pair.
  const VkFramebufferCreateInfo framebuffer_info{.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                                                 .pNext = nullptr,
                                                 .flags = 0,
                                                 .renderPass = render_pass.handle(),
                                                 .attachmentCount = static_cast<std::uint32_t>(views.size()),
                                                 .pAttachments = views.data(),
                                                 .width = info.width,
                                                 .height = info.height,
                                                 .layers = 1};
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (const VkResult result = vk().vkCreateFramebuffer(vk().device, &framebuffer_info, nullptr, &framebuffer);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateFramebuffer", result);
  }
  // Ownership is taken before the handle is recorded, because the framebuffer must outlive the
  // GPU's use of the commands that name it.
  framebuffers_.push_back(std::make_unique<Framebuffer>(resources_.device, framebuffer));

  // There is one clear value per attachment, including those that are loaded: Vulkan looks values
  // up by attachment number and ignores the ones whose load operation is not a clear.
  const VkRenderPassBeginInfo begin{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                    .pNext = nullptr,
                                    .renderPass = render_pass.handle(),
                                    .framebuffer = framebuffer,
                                    .renderArea = {{0, 0}, {info.width, info.height}},
                                    .clearValueCount = static_cast<std::uint32_t>(clear_values.size()),
                                    .pClearValues = clear_values.data()};
  vk().vkCmdBeginRenderPass(command_buffer_, &begin, VK_SUBPASS_CONTENTS_INLINE);
  const auto sampled = [](const std::shared_ptr<api::Texture>& target) {
    return (api::downcast<Texture>(*target).main_view_usage() & VK_IMAGE_USAGE_SAMPLED_BIT) != 0;
  };
  // One attachment with sampled usage is enough to make `replay_render_packet` put a barrier
  // before every draw of this pass.
  sampled_attachments_ = std::any_of(info.render_targets.begin(), info.render_targets.end(), sampled) ||
                         (info.depth_stencil_state && sampled(info.depth_stencil_state->attachment));
  timestamp_writer_->set_inside_render_pass(true);
  attachment_names_.clear();
  // Names are gathered only when debug names are on, in attachment order: colours, then
  // depth-stencil.
  if (resources_.debug_names) {
    for (const std::shared_ptr<api::Texture>& target : info.render_targets) {
      attachment_names_.push_back(api::downcast<Texture>(*target).debug_name());
    }
    if (const auto& depth_stencil = info.depth_stencil_state) {
      attachment_names_.push_back(api::downcast<Texture>(*depth_stencil->attachment).debug_name());
    }
  }
  // A negative height flips Y so that +Y points up in clip space.
  const VkViewport viewport{
      0.0F, static_cast<float>(info.height), static_cast<float>(info.width), -static_cast<float>(info.height), 0.0F,
      1.0F};
  // For a height of 720 the viewport starts at y = 720 with height -720, so clip-space y = +1
  // lands on row 0 and y = -1 on row 720.
  vk().vkCmdSetViewport(command_buffer_, 0, 1, &viewport);
  // The scissor starts as the whole render area and stays so until a `Scissor` packet replaces it;
  // that replacement then holds for the following draws too.
  const VkRect2D scissor{{0, 0}, {info.width, info.height}};
  vk().vkCmdSetScissor(command_buffer_, 0, 1, &scissor);
}

// Ends the pass before queueing anything, then mirrors setup with old and new layouts swapped. The
// barriers are only queued, so commands that read these textures next must flush `pending_` first.
// The state set for the pass is reset here, so that later work is not treated as being inside it.
void CommandBuffer::tear_down_render_pass(const api::RenderPassBeginInfo& info) {
  vk().vkCmdEndRenderPass(command_buffer_);
  sampled_attachments_ = false;
  timestamp_writer_->set_inside_render_pass(false);
  attachment_names_.clear();
  for (const std::shared_ptr<api::Texture>& target : info.render_targets) {
    auto& texture = api::downcast<Texture>(*target);
    pending_.image_barriers.push_back(
        attachment_barrier(texture, texture.subresource_range().aspectMask, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           texture.layout_before_use(), kColorAttachmentAccess, VK_ACCESS_2_SHADER_READ_BIT));
  }
  if (const auto& depth_stencil = info.depth_stencil_state) {
    auto& texture = api::downcast<Texture>(*depth_stencil->attachment);
    // Worked out again from the texture and mode rather than carried over from setup; both must be
    // unchanged since then, or the old layout given to the barrier would be false.
    const DepthStencilUse use = depth_stencil_use(texture, depth_stencil->mode);
    pending_.image_barriers.push_back(attachment_barrier(texture, use.aspect, use.layout, texture.layout_before_use(),
                                                         use.access, VK_ACCESS_2_SHADER_READ_BIT));
  }
}

// Records nothing yet. The encoder collects packets on its own, and Vulkan commands appear only
// when it comes back through `end_render`.
std::unique_ptr<api::RenderCommandEncoder> CommandBuffer::begin_render(const api::RenderPassBeginInfo& info) {
  return std::make_unique<api::RenderCommandEncoder>(info);
}

void CommandBuffer::end_render(std::unique_ptr<api::RenderCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::CommandBuffer::end_render");
  TAVIK_ASSERT(encoder != nullptr);
  encoder->mark_submitted();
  const api::RenderPassBeginInfo& info = encoder->render_pass_begin_info();
  {
    // The scope opens before the render pass begins and the inner block closes it after the pass
    // has ended, so the label encloses the pass's own barriers and load and store work.
    const GpuScope pass_scope = begin_scope(info.name, true);
    setup_render_pass(info);
    for (const api::RenderPacket& packet : encoder->packets()) replay_render_packet(packet);
    tear_down_render_pass(info);
  }
  // `info` and the packets live in the encoder, so it is moved away only after replay. Holding on
  // to it keeps the resources its packets share ownership of alive beyond this call.
  keep_alive_.push_back(std::move(encoder));
}

// Translates one packet into commands inside the open pass. Packets are replayed in recorded
// order, which matters because scissor and stencil reference apply to the draws that follow them.
void CommandBuffer::replay_render_packet(const api::RenderPacket& packet) {
  // Every draw binds its own pipeline and pushes its own constants.
  const auto preamble = [&](const api::Pipeline& pipeline_object, const api::DescriptorSet* descriptor_set,
                            const api::PushConstants& constants) {
    const auto& pipeline = api::downcast<Pipeline>(pipeline_object);
    // Recorded ahead of the draw so that what earlier draws wrote to an attachment can be read by
    // this one.
    if (sampled_attachments_) record_attachment_read_barrier(vk(), command_buffer_, synchronization2_);
    GpuScope scope = begin_scope(pipeline.name(), false);
    push_constants(descriptor_set, constants);
    vk().vkCmdBindPipeline(command_buffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.handle());
    // The caller must keep the returned scope in a named variable: dropping it would end the label
    // before the draw is recorded.
    return scope;
  };
  const auto mesh_check = [&] {
    // Has to run before a mesh command is recorded, since those entry points belong to an
    // extension the device may not have enabled.
    if (!mesh_shader_) {
      tavik_panic("Using mesh shading interface while currently not supported");
    }
  };
  // The branch is chosen at compile time from the packet's type. There is no final else, so a
  // packet type added to the variant compiles without a branch here and records nothing.
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, render::Timestamp>) {
          const auto& pool = api::downcast<QueryPool>(*p.query_pool);
          write_timestamp(pool.handle(), p.index);
        } else if constexpr (std::is_same_v<P, render::Scissor>) {
          // Vulkan's scissor offset is signed and its extent unsigned, which is why only x and y
          // are cast.
          const VkRect2D rect{{static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)}, {p.width, p.height}};
          vk().vkCmdSetScissor(command_buffer_, 0, 1, &rect);
        } else if constexpr (std::is_same_v<P, render::SetStencilReference>) {
          vk().vkCmdSetStencilReference(command_buffer_, VK_STENCIL_FACE_FRONT_AND_BACK, p.value);
        } else if constexpr (std::is_same_v<P, render::Draw>) {
          const GpuScope scope = preamble(*p.pipeline, p.descriptor_set.get(), p.push_constants);
          vk().vkCmdDraw(command_buffer_, p.vertex_count, p.instance_count, 0, 0);
        } else if constexpr (std::is_same_v<P, render::DrawIndexed>) {
          const auto& index_buffer = api::downcast<Buffer>(*p.index_buffer);
          const GpuScope scope = preamble(*p.pipeline, p.descriptor_set.get(), p.push_constants);
          // The offset is in bytes and the draw below starts at index 0, so the offset alone
          // selects the first index: starting at the 300th 16-bit index takes an offset of 600.
          vk().vkCmdBindIndexBuffer(command_buffer_, index_buffer.handle(), p.index_offset,
                                    vk_index_type(p.index_type));
          vk().vkCmdDrawIndexed(command_buffer_, p.index_count, p.instance_count, 0, 0, 0);
        } else if constexpr (std::is_same_v<P, render::DrawIndexedIndirect>) {
          const GpuScope scope = preamble(*p.pipeline, p.descriptor_set.get(), p.push_constants);
          const auto& index_buffer = api::downcast<Buffer>(*p.index_buffer);
          vk().vkCmdBindIndexBuffer(command_buffer_, index_buffer.handle(), p.index_offset_in_bytes,
                                    vk_index_type(p.index_format));
          api::check_draw_indexed_indirect(p);
          const auto& indirect = api::downcast<Buffer>(*p.indirect_buffer);
          // Points at the first command rather than the first record. With a packet offset of 48
          // the commands are read from 52, 76, 100 and so on, each one stride apart and each past
          // its own draw id.
          const VkDeviceSize arguments = p.indirect_offset_in_bytes + kIndirectArgumentsOffset;
          // With a count buffer the GPU reads the number of draws from it and `max_draw_count` is
          // only the upper limit; without one, exactly `max_draw_count` records are drawn.
          if (p.count_buffer) {
            const auto& count = api::downcast<Buffer>(*p.count_buffer);
            vk().vkCmdDrawIndexedIndirectCount(command_buffer_, indirect.handle(), arguments, count.handle(),
                                               p.count_offset_in_bytes, p.max_draw_count, kIndexedIndirectStride);
          } else {
            vk().vkCmdDrawIndexedIndirect(command_buffer_, indirect.handle(), arguments, p.max_draw_count,
                                          kIndexedIndirectStride);
          }
        } else if constexpr (std::is_same_v<P, render::DispatchMesh>) {
          const GpuScope scope = preamble(*p.pipeline, p.descriptor_set.get(), p.push_constants);
          mesh_check();
          vk().vkCmdDrawMeshTasksEXT(command_buffer_, p.x, p.y, p.z);
        } else if constexpr (std::is_same_v<P, render::DispatchMeshIndirect>) {
          const auto& indirect = api::downcast<Buffer>(*p.indirect_buffer);
          const GpuScope scope = preamble(*p.pipeline, p.descriptor_set.get(), p.push_constants);
          mesh_check();
          // The draw id is skipped as for indexed draws, with the smaller stride: a packet offset
          // of 32 reads group counts at 36, then 52, then 68.
          const VkDeviceSize arguments = p.indirect_offset_in_bytes + kIndirectArgumentsOffset;
          // The same choice as for indexed draws: a count read by the GPU and capped by
          // `max_draw_count`, or that number itself.
          if (p.count_buffer) {
            const auto& count = api::downcast<Buffer>(*p.count_buffer);
            vk().vkCmdDrawMeshTasksIndirectCountEXT(command_buffer_, indirect.handle(), arguments, count.handle(),
                                                    p.count_offset_in_bytes, p.max_draw_count, kMeshIndirectStride);
          } else {
            vk().vkCmdDrawMeshTasksIndirectEXT(command_buffer_, indirect.handle(), arguments, p.max_draw_count,
                                               kMeshIndirectStride);
          }
        }
      },
      packet);
}

}  // namespace tavik_render_backend_vulkan
