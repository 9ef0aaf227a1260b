#pragma once
// `RenderCommandEncoder`: records the rasterization work of one render pass
// (scissors, draws, mesh dispatches, stencil reference) as `RenderPacket`s.
// Made by `CommandBuffer::begin_render` with a copy of the pass description
// and consumed by `CommandBuffer::end_render`, which replays the packets inside
// the pass. Recording checks only what needs no GPU state: the scissor against
// the render area and the push-constant count of mesh dispatches. Single owner.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/command_encoder.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kRenderCommandEncoderName = "RenderCommandEncoder";

// `index_count` indices starting `offset_in_bytes` into `buffer`.
struct IndexBufferRange {
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset_in_bytes = 0;
  std::uint32_t index_count = 0;
  IndexFormat format = IndexFormat::Uint32;
};

// An index buffer bound at `offset_in_bytes`; the draw count comes from elsewhere.
struct IndexBufferBinding {
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset_in_bytes = 0;
  IndexFormat format = IndexFormat::Uint32;
};

// Up to `max_draw_count` records from byte `indirect_offset_in_bytes` of
// `indirect_buffer`; with a `count_buffer`, the u32 at its byte
// `count_offset_in_bytes`, capped at `max_draw_count`.
struct IndirectDrawSource {
  std::shared_ptr<Buffer> indirect_buffer;
  std::shared_ptr<Buffer> count_buffer;  // may be null
  std::uint32_t max_draw_count = 0;
  std::uint64_t indirect_offset_in_bytes = 0;
  std::uint64_t count_offset_in_bytes = 0;
};

class RenderCommandEncoder : public CommandEncoder<RenderPacket, kRenderCommandEncoderName> {
 public:
  explicit RenderCommandEncoder(RenderPassBeginInfo render_pass_begin_info)
      : render_pass_begin_info_(std::move(render_pass_begin_info)) {}

  const RenderPassBeginInfo& render_pass_begin_info() const { return render_pass_begin_info_; }

  // The rectangle must lie inside the render area.
  void set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void draw_indexed(const std::shared_ptr<Pipeline>& pipeline, const std::shared_ptr<DescriptorSet>& descriptor_set,
                    const IndexBufferRange& index_buffer, std::uint32_t instance_count,
                    std::span<const std::uint32_t> push_constants = {});
  void draw(const std::shared_ptr<Pipeline>& pipeline, const std::shared_ptr<DescriptorSet>& descriptor_set,
            std::uint32_t vertex_count, std::uint32_t instance_count,
            std::span<const std::uint32_t> push_constants = {});
  void draw_indexed_indirect(const std::shared_ptr<Pipeline>& pipeline,
                             const std::shared_ptr<DescriptorSet>& descriptor_set,
                             const IndexBufferBinding& index_buffer, const IndirectDrawSource& indirect,
                             std::span<const std::uint32_t> push_constants = {});
  void dispatch_mesh_indirect(const std::shared_ptr<Pipeline>& pipeline,
                              const std::shared_ptr<DescriptorSet>& descriptor_set, const IndirectDrawSource& indirect,
                              std::span<const std::uint32_t> push_constants = {});
  // At most 6 push-constant words, checked here rather than at replay.
  void dispatch_mesh(const std::shared_ptr<Pipeline>& pipeline, const std::shared_ptr<DescriptorSet>& descriptor_set,
                     std::uint32_t x, std::uint32_t y, std::uint32_t z,
                     std::span<const std::uint32_t> push_constants = {});
  void set_stencil_reference(std::uint32_t value);

 private:
  RenderPassBeginInfo render_pass_begin_info_;
};

}  // namespace tavik_render_backend_api
