#pragma once
// Graphics pipelines of the Vulkan back end: the five stage sets (vertex-only,
// vertex + fragment, vertex + geometry + fragment, mesh + fragment, task +
// mesh + fragment) made from compiled SPIR-V and a `GraphicsPipelineCreateDesc`
// against the bindless pool's pipeline layout. Viewport, scissor, blend
// constants, stencil reference and depth bounds are dynamic. A temporary render
// pass fixes the attachment layout and is destroyed with the shader modules
// once the pipeline exists; the result is an immutable, shareable `Pipeline`.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline.hpp"
#include "tavik_render_backend_api/graphics_state.hpp"

namespace tavik_render_backend_vulkan {

enum class GraphicsPipelineKind : std::uint8_t { VsOnly, VsPs, VsGsPs, MsPs, TsMsPs };

// The stages of `kind`, in the order its shaders are passed.
std::vector<VkShaderStageFlagBits> graphics_stages(GraphicsPipelineKind kind);

VkPrimitiveTopology vk_primitive_topology(api::PrimitiveType type);

// `shaders` holds one shader per stage of `kind`, in stage order. Stops when
// the blend-state count differs from the render-target count, or when
// conservative rasterization is asked of a device without the extension.
std::shared_ptr<Pipeline> create_graphics_pipeline(const PipelineContext& context, bool conservative_rasterization,
                                                   std::string_view name, GraphicsPipelineKind kind,
                                                   std::span<const api::CompiledShaderAsset* const> shaders,
                                                   const api::GraphicsPipelineCreateDesc& desc);

}  // namespace tavik_render_backend_vulkan
