/*
 * Records render pass commands as packets, each method building one packet and handing it to
 * record. Direct draws carry their counts in the packet, while the indirect ones carry an argument
 * buffer, a count buffer, their offsets and an upper limit on the number of draws. Two methods
 * check their input first and panic before recording: the scissor must lie inside the render pass,
 * and a mesh dispatch must not have too many push constants.
 */
#include "tavik_render_backend_api/render_encoder.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_api {

void RenderCommandEncoder::set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // Summed in 64 bits so a huge width cannot wrap around into the render area.
  const bool inside = std::uint64_t{x} + width <= render_pass_begin_info_.width &&
                      std::uint64_t{y} + height <= render_pass_begin_info_.height;
  if (!inside) {
    tavik_panic(
        "assertion failed: x + width <= self.render_pass_begin_info.width &&\n"
        "    y + height <= self.render_pass_begin_info.height");
  }
  record(render_packet::Scissor{x, y, width, height});
}

void RenderCommandEncoder::draw_indexed(const std::shared_ptr<Pipeline>& pipeline,
                                        const std::shared_ptr<DescriptorSet>& descriptor_set,
                                        const IndexBufferRange& index_buffer, std::uint32_t instance_count,
                                        std::span<const std::uint32_t> push_constants) {
  // The range is unpacked in the packet's order, with format and buffer before count and offset;
  // the values go by position, so a reordered packet needs the same change here.
  record(render_packet::DrawIndexed{pipeline, descriptor_set, index_buffer.format, index_buffer.buffer,
                                    index_buffer.index_count, index_buffer.offset_in_bytes, instance_count,
                                    PushConstants(push_constants)});
}

// Has no index buffer, so the count is of vertices and not of indices.
void RenderCommandEncoder::draw(const std::shared_ptr<Pipeline>& pipeline,
                                const std::shared_ptr<DescriptorSet>& descriptor_set, std::uint32_t vertex_count,
                                std::uint32_t instance_count, std::span<const std::uint32_t> push_constants) {
  record(render_packet::Draw{pipeline, descriptor_set, vertex_count, instance_count, PushConstants(push_constants)});
}

// Takes a binding without an index count, unlike draw_indexed, because the counts of an indirect
// draw come from the argument buffer.
void RenderCommandEncoder::draw_indexed_indirect(const std::shared_ptr<Pipeline>& pipeline,
                                                 const std::shared_ptr<DescriptorSet>& descriptor_set,
                                                 const IndexBufferBinding& index_buffer,
                                                 const IndirectDrawSource& indirect,
                                                 std::span<const std::uint32_t> push_constants) {
  record(render_packet::DrawIndexedIndirect{
      pipeline, descriptor_set, index_buffer.format, index_buffer.buffer, index_buffer.offset_in_bytes,
      indirect.indirect_buffer, indirect.count_buffer, indirect.max_draw_count, PushConstants(push_constants),
      indirect.indirect_offset_in_bytes, indirect.count_offset_in_bytes});
}

// Mesh pipelines read no index buffer, so this is the indexed indirect packet without its format,
// buffer and index offset.
void RenderCommandEncoder::dispatch_mesh_indirect(const std::shared_ptr<Pipeline>& pipeline,
                                                  const std::shared_ptr<DescriptorSet>& descriptor_set,
                                                  const IndirectDrawSource& indirect,
                                                  std::span<const std::uint32_t> push_constants) {
  record(render_packet::DispatchMeshIndirect{pipeline, descriptor_set, indirect.indirect_buffer, indirect.count_buffer,
                                             indirect.max_draw_count, PushConstants(push_constants),
                                             indirect.indirect_offset_in_bytes, indirect.count_offset_in_bytes});
}

void RenderCommandEncoder::dispatch_mesh(const std::shared_ptr<Pipeline>& pipeline,
                                         const std::shared_ptr<DescriptorSet>& descriptor_set, std::uint32_t x,
                                         std::uint32_t y, std::uint32_t z,
                                         std::span<const std::uint32_t> push_constants) {
  // Tested before the PushConstants value is built from the span. Exactly kMaxPushConstantWords
  // words are accepted.
  if (push_constants.size() > kMaxPushConstantWords) {
    TAVIK_PANIC("Cannot have more than {} u32 push constants, first is used by descriptor set", kMaxPushConstantWords);
  }
  record(render_packet::DispatchMesh{pipeline, descriptor_set, x, y, z, PushConstants(push_constants)});
}

// The reference value travels in a packet of its own; the draw packets do not carry it.
void RenderCommandEncoder::set_stencil_reference(std::uint32_t value) {
  record(render_packet::SetStencilReference{value});
}

}  // namespace tavik_render_backend_api
