#pragma once
// Command buffers record nothing themselves: they hand out back-end-independent
// encoders and, when an encoder is handed back to the matching end operation,
// replay its packets into the native command list and keep the encoder (and
// everything its packets reference) alive until the GPU has finished. A
// command buffer and its encoders have one owner at a time (std::unique_ptr);
// `Queue::submit` takes the command buffer over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/handle.hpp"

namespace tavik_render_backend_api {

enum class DepthStencilMode : std::uint8_t { DepthStencilRenderTarget, StencilReadOnly };

struct DepthStencilState {
  DepthStencilMode mode = DepthStencilMode::DepthStencilRenderTarget;
  std::shared_ptr<Texture> attachment;
};

struct RenderPassBeginInfo {
  std::string name;  // names the pass's GPU scope
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<RenderPass> render_pass;
  std::shared_ptr<DescriptorSet> descriptor_set;  // bound for the whole pass; may be null
  std::vector<std::shared_ptr<Texture>> render_targets;
  std::optional<DepthStencilState> depth_stencil_state;
  // Buffers the pass reads indirect arguments from, transitioned before the pass.
  std::vector<std::shared_ptr<Buffer>> indirect_buffers;
};

// The textures a parallel DMA encoder writes.
struct ParallelDmaDesc {
  std::vector<std::shared_ptr<Texture>> dst_textures;
};

class CommandBuffer : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;

  // Begin operations use no state of the command buffer; several encoders may
  // be open at once, and the order of the end calls is the order of GPU work.
  virtual std::unique_ptr<RenderCommandEncoder> begin_render(const RenderPassBeginInfo& info) = 0;
  virtual void end_render(std::unique_ptr<RenderCommandEncoder> encoder) = 0;
  virtual std::unique_ptr<ComputeCommandEncoder> begin_compute() = 0;
  virtual std::unique_ptr<ComputeCommandEncoder> begin_parallel_compute() = 0;
  virtual void end_compute(std::unique_ptr<ComputeCommandEncoder> encoder) = 0;
  virtual std::unique_ptr<DmaCommandEncoder> begin_dma() = 0;
  virtual std::unique_ptr<DmaCommandEncoder> begin_parallel_dma(const ParallelDmaDesc& desc) = 0;
  virtual void end_dma(std::unique_ptr<DmaCommandEncoder> encoder) = 0;
  virtual std::unique_ptr<AccelerationStructureCommandEncoder> begin_acceleration_structure() = 0;
  virtual void end_acceleration_structure(std::unique_ptr<AccelerationStructureCommandEncoder> encoder) = 0;
  virtual std::unique_ptr<RaytraceCommandEncoder> begin_raytrace() = 0;
  virtual std::unique_ptr<RaytraceCommandEncoder> begin_parallel_raytrace() = 0;
  virtual void end_raytrace(std::unique_ptr<RaytraceCommandEncoder> encoder) = 0;

  // Copies the bytes into the command buffer's linear allocator and returns the
  // handle of a read-only raw view of the copy, valid for this command buffer's work.
  virtual RenderResourceHandle allocate_descriptor_data(std::span<const std::byte> bytes) = 0;
};

// The video interface of the same command-buffer object.
class VideoCommandBuffer : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual std::unique_ptr<VideoCommandEncoder> begin_video() = 0;
  virtual void end_video(std::unique_ptr<VideoCommandEncoder> encoder) = 0;
};

}  // namespace tavik_render_backend_api
