#include "tavik_upscaling/fsr1.hpp"

#include <bit>
#include <cstring>
#include <string>

#include <imgui.h>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_upscaling::fsr1 {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

std::uint32_t groups_of_16(std::uint32_t size) { return (size + 15) / 16; }

}  // namespace

float ConstantBlock::at(std::size_t row, std::size_t column) const {
  return std::bit_cast<float>(rows.at(row).at(column));
}

ConstantBlock upsample_constants(float in_width, float in_height, float out_width, float out_height) {
  ConstantBlock block;
  block.rows[0] = {bits(in_width / out_width), bits(in_height / out_height), bits(0.5F * in_width / out_width - 0.5F),
                   bits(0.5F * in_height / out_height - 0.5F)};
  block.rows[1] = {bits(1.0F / in_width), bits(1.0F / in_height), bits(1.0F / in_width), bits(-1.0F / in_height)};
  block.rows[2] = {bits(-1.0F / in_width), bits(2.0F / in_height), bits(1.0F / in_width), bits(2.0F / in_height)};
  block.rows[3] = {bits(0.0F), bits(4.0F / in_height), bits(0.0F), bits(0.0F)};
  return block;
}

std::uint16_t to_half(float value) {
  // The compiler lowers this to the processor's conversion where it has one.
  const auto half = static_cast<_Float16>(value);
  return std::bit_cast<std::uint16_t>(half);
}

ConstantBlock rcas_constants(float attenuation) {
  const float sharpness = std::exp2(-attenuation);
  ConstantBlock block;
  block.rows[0] = {bits(sharpness), std::uint32_t{to_half(sharpness)} * 65537U, 0, 0};
  return block;
}

std::optional<std::uint32_t> raster_variant(api::TextureFormat format) {
  if (format == api::TextureFormat::R8g8b8a8Unorm) return 0;
  if (format == api::TextureFormat::B8g8r8a8Unorm) return 1;
  if (format == api::TextureFormat::R10g10b10a2Unorm) return 2;
  if (format == api::TextureFormat::R11g11b10Ufloat) return 3;
  return std::nullopt;
}

std::array<std::uint32_t, 3> dispatch_size(std::uint32_t out_width, std::uint32_t out_height) {
  return {groups_of_16(out_width), groups_of_16(out_height), 1};
}

void Fsr1Upscaler::upscale(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                           const rg::RenderGraphTexture& colour, const rg::RenderGraphTexture& output) const {
  TAVIK_CPU_MARKER("tavik_upscaling::fsr1::Fsr1Upscaler::upscale");
  const std::uint32_t out_width = output.desc.width;
  const std::uint32_t out_height = output.desc.height;
  const ConstantBlock constants =
      upsample_constants(static_cast<float>(colour.desc.width), static_cast<float>(colour.desc.height),
                         static_cast<float>(out_width), static_cast<float>(out_height));
  const bool easu = upscale_mode == kEasu;
  // An output format without a raster variant takes the compute path.
  const std::optional<std::uint32_t> variant = raster_variant(output.desc.format);
  const bool use_raster = raster && variant.has_value();

  std::optional<rg::RenderGraphTexture> intermediate;
  if (sharpening) {
    const api::TextureUsage usage =
        raster ? api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET
               : api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET;
    intermediate = graph.create_texture(
        std::string(kIntermediateName),
        rg::TextureDesc::create(rg::TextureDimension::d2(out_width, out_height), output.desc.format, usage));
  }
  const rg::RenderGraphTexture& target = intermediate ? *intermediate : output;

  if (!use_raster) {
    const auto groups = dispatch_size(out_width, out_height);
    rg::PassBuilder(graph, std::string(kComputePassName))
        .constants(constants)
        .read(colour)
        .write(target)
        .dispatch(pipelines.get_pipeline(easu ? kComputeEasuPipeline : kComputeBilinearPipeline), groups[0], groups[1],
                  groups[2]);
    if (intermediate) {
      rg::PassBuilder(graph, std::string(kSharpeningPassName))
          .constants(rcas_constants(*sharpening))
          .read(*intermediate)
          .write(output)
          .dispatch(pipelines.get_pipeline(kComputeRcasPipeline), groups[0], groups[1], groups[2]);
    }
    return;
  }

  rg::PassBuilder(graph, std::string(kRasterPassName))
      .into_render_pass()
      .render_target(target, api::LoadOp::Discard, api::StoreOp::Store)
      .constants(constants)
      .read(colour)
      .draw(pipelines.get_pipeline_with_raster_permutation(easu ? kRasterEasuPipeline : kRasterBilinearPipeline,
                                                           *variant),
            6, 1);
  if (intermediate) {
    rg::PassBuilder(graph, std::string(kSharpeningPassName))
        .into_render_pass()
        .render_target(output, api::LoadOp::Discard, api::StoreOp::Store)
        .constants(rcas_constants(*sharpening))
        .read(*intermediate)
        .draw(pipelines.get_pipeline_with_raster_permutation(kRasterRcasPipeline, *variant), 6, 1);
  }
}

namespace {

// A combo box over a small index; true when the choice changed.
template <std::size_t N>
bool index_combo(const char* label, std::uint8_t& index, const std::array<std::string_view, N>& names) {
  bool changed = false;
  const std::string preview(names.at(index < N ? index : 0));
  if (ImGui::BeginCombo(label, preview.c_str())) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string name(names[i]);
      if (ImGui::Selectable(name.c_str(), i == index)) {
        index = static_cast<std::uint8_t>(i);
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

}  // namespace

bool Fsr1Upscaler::settings_ui() {
  index_combo("Quality Mode", quality, kQualityNames);
  bool sharpen = sharpening.has_value();
  if (ImGui::Checkbox("Enable sharpening pass", &sharpen)) {
    // Switching on always starts from one stop, whatever was set before.
    if (sharpen) {
      sharpening = 1.0F;
    } else {
      sharpening.reset();
    }
  }
  if (sharpening) ImGui::SliderFloat("sharpening attenuation", &*sharpening, 0.0F, 2.0F);
  index_combo("Upscale Mode", upscale_mode, kUpscaleModeNames);
  ImGui::Checkbox("Upscale with raster pipeline instead of compute", &raster);
  return false;
}

}  // namespace tavik_upscaling::fsr1
