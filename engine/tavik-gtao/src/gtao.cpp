/*
 * Records the ambient occlusion as three compute passes chained through textures: the main pass
 * writes the target, the filter pass reads it, and the temporal pass reads the filtered result
 * along with last frame's. `render` reads the toggles on each call and derives one working extent
 * for the textures it creates, the constants and the dispatches. Between calls the object keeps
 * only a persistent handle and a counter.
 */
#include "tavik_gtao/gtao.hpp"

#include <optional>
#include <utility>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_render_graph/inspection.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_gtao {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace resolutions = tavik_gpu_shared::resolutions;

TAVIK_FEATURE_TOGGLE(kResolution, "cf0e5d50a961b387", ResolutionScale::HalfRes);
TAVIK_FEATURE_TOGGLE(kRadius, "a95c43dace8e4166", 0.7F);

namespace {

// Written by one compute pass and read by the next.
rg::TextureDesc occlusion_desc(resolutions::Resolution extent) {
  // STORAGE is for the pass that writes, SAMPLED for the one that reads; the temporal result needs
  // both as well, since the next frame reads it as history.
  return rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), api::TextureFormat::R16Sfloat,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

}  // namespace

// One handle serves the object's whole life: passing the same one on each call is what links a
// frame to the result before it.
Gtao::Gtao(rg::RenderGraphPersistentStore& store) : history(store.allocate_persistent_handles(1).at(0)) {}

std::expected<GtaoOutput, std::string> Gtao::render(rg::RenderGraph& graph,
                                                    const tavik_shader_database::ShaderPipelineSource& shaders,
                                                    const GtaoInputs& inputs) {
  TAVIK_CPU_MARKER("tavik_gtao::Gtao::render");
  const ResolutionScale scale = kResolution.get();
  const resolutions::Resolution input = resolutions::texture_resolution(inputs.first_input.desc);
  const resolutions::Resolution working = resolutions::scale(scale, input);
  // Computed from the rounded extent, not from the scale: an input 1921 wide at half resolution
  // works at 960, so the ratio is about 2.001 instead of 2.
  const std::expected<resolutions::Ratio, std::string> ratio = resolutions::resolution_ratio(input, working);
  if (!ratio) return std::unexpected(ratio.error());

  const GtaoConstants constants{inputs.camera, working[0], working[1], kRadius.get(), (*ratio)[0]};
  const GtaoPassConstants pass_constants{working[0], working[1], (*ratio)[0]};
  // Rounds up so that a partial group covers the last texels: 540 rows take 68 groups, not 67.
  const std::uint32_t groups_x = rg::groups_of_8(working[0]);
  const std::uint32_t groups_y = rg::groups_of_8(working[1]);

  rg::RenderGraphTexture target = graph.create_texture(std::string(kTargetName), occlusion_desc(working));
  rg::RenderGraphTexture filtered = graph.create_texture(std::string(kFilterTargetName), occlusion_desc(working));
  auto [temporal, previous] = graph.persistent_texture_with_history(history, kTemporalName, occlusion_desc(working));

  rg::PassBuilder(graph, std::string(kMainPassName))
      .constants(constants)
      .write(target)
      .read(inputs.first_input)
      .read(inputs.second_input)
      .push_constants({frame_index})
      .dispatch(shaders.get_pipeline(kMainPipeline), groups_x, groups_y, 1);
  rg::PassBuilder(graph, std::string(kFilterPassName))
      .constants(pass_constants)
      .read(target)
      .write(filtered)
      .read(inputs.first_input)
      .read(inputs.second_input)
      .dispatch(shaders.get_pipeline(kFilterPipeline), groups_x, groups_y, 1);
  // Without a previous frame the history slot is bound as empty, so `temporal_input` keeps its
  // place in the binding order.
  rg::PassBuilder(graph, std::string(kTemporalPassName))
      .constants(pass_constants)
      .read(filtered)
      .write(temporal)
      .read_optional(previous ? &*previous : nullptr)
      .read(inputs.temporal_input)
      .dispatch(shaders.get_pipeline(kTemporalPipeline), groups_x, groups_y, 1);

  ++frame_index;
  GtaoOutput output{std::move(temporal), {}};
  output.intermediates.push_back(std::move(target));
  output.intermediates.push_back(std::move(filtered));
  if (previous) output.intermediates.push_back(std::move(*previous));
  return output;
}

}  // namespace tavik_gtao
