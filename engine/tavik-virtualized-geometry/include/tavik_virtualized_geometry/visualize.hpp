#pragma once
// The raster debug view of the meshlet visibility buffer: one full-screen
// pass "meshlet visualize" ("meshlet-raster-visualize") that colours each
// texel by meshlet-visualize-mode. Render thread.
#include <array>
#include <cstddef>
#include <cstdint>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_virtualized_geometry/cluster_draw.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {

inline constexpr std::size_t kVisualizeConstantsBytes = 16;
// Width, height, the mode's variant number, 0.
std::array<std::byte, kVisualizeConstantsBytes> visualize_constants(RenderExtent extent, MeshletVisualizeMode mode);

// The colour the cluster mode gives cluster `id` (each channel 128..255), as the shader computes it.
std::array<std::uint8_t, 3> meshlet_debug_colour(std::uint32_t id);

// Draws the view of `targets` into `target` (R8g8b8a8Unorm, a render target at the extent).
void visualize_raster(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                      const MeshletTargets& targets, const rg::RenderGraphTexture& target, RenderExtent extent);

}  // namespace tavik_virtualized_geometry
