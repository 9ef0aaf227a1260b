#include "tavik_temporal_accumulation/luminance_histogram.hpp"

#include "tavik_interface/debug_windows.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_temporal_accumulation {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

std::array<float, 3> luminance_coefficients(OutputPrimaries primaries) {
  switch (primaries) {
    case OutputPrimaries::DisplayP3: return {0.2289746f, 0.6917385f, 0.0792869f};
    case OutputPrimaries::Bt2020: return {0.2627002f, 0.6779981f, 0.0593017f};
    case OutputPrimaries::Bt709: break;
  }
  return {0.2126390f, 0.7151687f, 0.0721923f};
}

LuminanceExtractionConstants LuminanceHistogram::extraction_constants(OutputPrimaries primaries,
                                                                      bool hdr_output) const {
  return {.scale = (hdr_output ? 1000.0f : 100.0f) / static_cast<float>(luminance_ceiling),
          .inverse_exponent = 1.0f / axis_exponent,
          .color_space = static_cast<std::uint32_t>(primaries)};
}

api::TextureFormat LuminanceHistogram::luminance_format(const api::Device& device) {
  if (api::contains_all(device.must_query_format_support(api::MustQuerySupportFormat::R32Sfloat),
                        api::TextureFormatSupport::SAMPLING_LINEAR)) {
    return api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  }
  return api::TextureFormat::R16Sfloat;
}

rg::RenderGraphTexture LuminanceHistogram::extract_luminance(rg::RenderGraph& graph,
                                                             const tavik_shader_database::ShaderPipelineSource& shaders,
                                                             const api::Device& device,
                                                             const rg::RenderGraphTexture& post_target,
                                                             OutputPrimaries primaries, bool hdr_output) const {
  const std::uint32_t width = post_target.desc.width;
  const std::uint32_t height = post_target.desc.height;
  rg::RenderGraphTexture luminance = graph.create_texture(
      kLuminanceDataName, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), luminance_format(device),
                                                  api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  const std::array<float, 3> coefficients = luminance_coefficients(primaries);
  rg::PassBuilder(graph, kExtractLuminancePass)
      .push_constants({std::bit_cast<std::uint32_t>(coefficients[0]), std::bit_cast<std::uint32_t>(coefficients[1]),
                       std::bit_cast<std::uint32_t>(coefficients[2])})
      .read(post_target)
      .constants(extraction_constants(primaries, hdr_output))
      .write(luminance)
      .dispatch(shaders.get_pipeline(kExtractLuminancePipeline), (width + 7) / 8, (height + 7) / 8, 1);
  return luminance;
}

void LuminanceHistogram::window(tavik_interface::ExtendedContext& context, bool* open, bool has_luminance_texture,
                                const std::function<void(tavik_interface::PlotUi&)>& draw_plot) const {
  tavik_interface::luminance_histogram_window(
      context, open,
      {.has_luminance_texture = has_luminance_texture, .axis = {.scale = luminance_ceiling, .exponent = axis_exponent}},
      draw_plot);
}

}  // namespace tavik_temporal_accumulation
