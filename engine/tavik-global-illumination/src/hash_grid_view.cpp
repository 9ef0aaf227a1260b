/*
 * Draws the radiance cache's hash grid into a new full-size texture with a single compute pass
 * over the depth buffer, and returns that texture.
 */
#include "tavik_global_illumination/hash_grid_view.hpp"

#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"

namespace tavik_global_illumination {

rg::RenderGraphTexture visualize_hash_grid_cache(rg::RenderGraph& graph,
                                                 const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                 const tavik_radiance_cache::HashGridCache& cache,
                                                 const HashGridViewInputs& inputs) {
  namespace api = tavik_render_backend_api;
  // The diffuse result is required although the shader never binds it, because the pass declares a
  // read of it below.
  TAVIK_ASSERT(inputs.view_texture != nullptr && inputs.diffuse_result != nullptr,
               "the hash-grid view needs the depth and the diffuse result");
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(inputs.view_texture->desc);
  rg::RenderGraphTexture view = graph.create_texture(
      rg::DebugName::borrowed(kHashGridViewTexture),
      rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat));
  // The zero fields are set explicitly so that the whole constant block has defined contents.
  const HashGridVisualizationConstants constants{.width = width,
                                                 .height = height,
                                                 .zero = {},
                                                 .matrix = inputs.matrix,
                                                 .camera_position = inputs.camera_position,
                                                 .zero_after = 0};
  rg::PassBuilder pass = rg::PassBuilder(graph, rg::DebugName::borrowed(kHashGridViewPass)).constants(constants);
  // The cache's slots come right after the constants, then depth and output, in the kernel's
  // order. The diffuse result is declared as read without taking a slot. Adding 7 before dividing
  // by 8 rounds up: a height of 1080 gives 135 groups, 1081 gives 136.
  cache.bind_to_pass(std::move(pass))
      .read(*inputs.view_texture)
      .write(view)
      .read_without_binding(*inputs.diffuse_result)
      .dispatch(pipelines.get_pipeline(kHashGridViewKernel), (width + 7) / 8, (height + 7) / 8, 1);
  return view;
}

}  // namespace tavik_global_illumination
