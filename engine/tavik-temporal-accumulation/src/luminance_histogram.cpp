#include "tavik_temporal_accumulation/luminance_histogram.hpp"

#include <algorithm>
#include <vector>

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/renderer.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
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

LuminanceHistogram LuminanceHistogram::create(const tavik_shader_database::ShaderPipelineSource& shaders) {
  LuminanceHistogram histogram;
  histogram.plot_pipeline = shaders.get_pipeline(kPlotPipeline);
  return histogram;
}

std::shared_ptr<api::Texture> record_luminance_plot(api::Device& device, api::CommandBuffer& command_buffer,
                                                    const std::shared_ptr<api::Pipeline>& pipeline,
                                                    const std::shared_ptr<api::Texture>& luminance, std::uint32_t width,
                                                    std::uint32_t height, float axis_exponent) {
  if (width == 0 || height == 0) return nullptr;
  api::TextureCreateDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  // The kernel only marks pixels; the rest stays transparent.
  const std::vector<std::byte> cleared(desc.size_in_bytes(), std::byte{0});
  std::shared_ptr<api::Texture> plot = device.create_texture_with_data(kPlotTextureName, desc, cleared);
  const LuminancePlotConstants constants{.luminance_width = luminance->desc().width,
                                         .luminance_height = luminance->desc().height,
                                         .plot_width = width,
                                         .plot_height = height,
                                         .axis_exponent = axis_exponent};
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                            .bind_constants(0, constants)
                                            .bind_texture(1, luminance)
                                            .bind_rw_texture(2, plot),
                                        command_buffer);
  auto encoder = command_buffer.begin_compute();
  encoder->dispatch(pipeline, set, (constants.luminance_width + 7) / 8, (constants.luminance_height + 7) / 8, 1);
  command_buffer.end_compute(std::move(encoder));
  return plot;
}

void LuminancePlotCallback::paint(api::Device& device, api::CommandBuffer& command_buffer,
                                  const std::shared_ptr<api::Buffer>& color_space_bindings,
                                  const tavik_interface::Renderer& renderer,
                                  const std::shared_ptr<api::Texture>& render_target,
                                  const tavik_interface::PaintInfo& info) {
  if (!pipeline_ || !luminance_ || !*luminance_) return;
  const auto [width, height] =
      tavik_interface::histogram_pixel_size(ImVec2(info.rect.width(), info.rect.height()), info.pixels_per_point);
  const std::shared_ptr<api::Texture> plot =
      record_luminance_plot(device, command_buffer, pipeline_, *luminance_, width, height, axis_exponent_);
  if (!plot) return;
  renderer.paint_texture(command_buffer, color_space_bindings, render_target, info, plot,
                         {.magnification = tavik_interface::TextureFilter::Nearest,
                          .minification = tavik_interface::TextureFilter::Nearest});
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

void LuminanceHistogram::window(tavik_interface::ExtendedContext& context, bool* open,
                                const LuminanceTextureSlot& luminance) const {
  window(context, open, luminance != nullptr, [&](tavik_interface::PlotUi& plot) {
    const ImRect& area = plot.area();
    tavik_interface::add_paint_callback(
        *ImGui::GetWindowDrawList(),
        tavik_interface::make_paint_callback(
            {area.Min.x, area.Min.y, area.Max.x, area.Max.y},
            std::make_unique<LuminancePlotCallback>(plot_pipeline, luminance, axis_exponent)));
  });
}

}  // namespace tavik_temporal_accumulation
