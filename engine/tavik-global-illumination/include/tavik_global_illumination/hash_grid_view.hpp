#pragma once
// The debug view of the hash-grid radiance cache: for every pixel, what the
// cache holds for the cell of the surface seen through it. The hybrid
// renderer records it after the diffuse irradiance passes in every frame that
// has a hash-grid cache and adds the texture to its debug textures.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_radiance_cache/radiance_cache.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_global_illumination {

inline constexpr std::string_view kHashGridViewKernel = "visualize-hash-grid-cache-depth-project";
inline constexpr std::string_view kHashGridViewPass = "Visualize hash grid Cache";
inline constexpr std::string_view kHashGridViewTexture = "Hash grid cache depth projected";

#pragma pack(push, 1)
struct HashGridVisualizationConstants {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint32_t, 2> zero{};
  std::array<float, 16> matrix{};  // column-major: a pixel's clip position to the world
  Float3 camera_position{};
  std::uint32_t zero_after = 0;
};
#pragma pack(pop)
static_assert(sizeof(HashGridVisualizationConstants) == 96);

struct HashGridViewInputs {
  const rg::RenderGraphTexture* view_texture = nullptr;    // the frame's depth; its size is the view's
  const rg::RenderGraphTexture* diffuse_result = nullptr;  // only orders the view after the diffuse passes
  std::array<float, 16> matrix{};
  Float3 camera_position{};
};

// Records "Visualize hash grid Cache" into "Hash grid cache depth projected"
// (R16G16B16A16 float, the depth's size) and returns the texture: the cached
// radiance of the surface's cell, alpha 1 where the cell has a slot with
// samples, 0 elsewhere and for pixels without a surface.
rg::RenderGraphTexture visualize_hash_grid_cache(rg::RenderGraph& graph,
                                                 const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                 const tavik_radiance_cache::HashGridCache& cache,
                                                 const HashGridViewInputs& inputs);

}  // namespace tavik_global_illumination
