#pragma once
// `tensor_to_texture`: one pass ("tensor to texture") that writes four
// channels of every row of a tensor into a graph texture, row y·width + x to
// pixel (x, y); pixels past the last row get zeros. Render thread only.

#include <cstdint>

#include "tavik_nn/layer.hpp"

namespace tavik_nn {

// Stops, recording nothing, when the texture's format has no channel count
// or fewer than four channels, when `channel_offset` is odd, or when fewer than
// four tensor channels start at it. `extra` is bound read-only in its own slot
// (empty when null) for kernels of callers that pass one; this kernel reads none.
void tensor_to_texture(const Tensor& tensor, const tavik_render_graph::RenderGraphTexture& texture,
                       std::uint32_t channel_offset, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph,
                       const tavik_render_graph::RenderGraphBuffer* extra = nullptr);

}  // namespace tavik_nn
