#pragma once
// A stateless recorder of many indexed draws in one call, from
// `Device::shader_dispatcher`. Uniquely owned.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/push_constants.hpp"

namespace tavik_render_backend_api {

struct IndexedDraw {
  std::shared_ptr<Buffer> index_buffer;  // 32-bit indices
  std::uint64_t index_offset_in_bytes = 0;
  std::uint32_t index_count = 0;
  std::uint32_t instance_count = 1;
  PushConstants push_constants;  // more than 6 words end the program at replay
};

class ShaderDispatcher : public BackendObject {
 public:
  // "ShaderDispatcher".
  virtual std::string debug_text() const = 0;
  // For each pipeline in order, its draws (`draws[i]` belongs to `pipelines[i]`).
  virtual void dispatch_draws(CommandBuffer& command_buffer, const RenderPassBeginInfo& info,
                              std::span<const std::shared_ptr<Pipeline>> pipelines, std::uint32_t stencil_reference,
                              std::span<const std::vector<IndexedDraw>> draws) = 0;
};

}  // namespace tavik_render_backend_api
