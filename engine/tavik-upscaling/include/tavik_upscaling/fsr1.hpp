#pragma once
// `Fsr1Upscaler`: spatial upscaling by FidelityFX Super Resolution 1.0, edge-
// adaptive upsampling (EASU) or plain bilinear filtering, optionally followed
// by the RCAS sharpening pass, on compute or raster pipelines. The front end
// (upscaler.hpp) owns one while FSR 1 is active; its settings are edited in
// place by the settings window. It only declares render-graph passes and
// keeps no GPU resources between frames. Render thread only.
//
// The raster path writes only the four output formats with a raster variant
// (`raster_variant`); another output format is written by the compute path.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_upscaling::fsr1 {

inline constexpr std::string_view kComputeEasuPipeline = "upscaling-pipeline-sample-easu";
inline constexpr std::string_view kComputeBilinearPipeline = "upscaling-pipeline-sample-bilinear";
inline constexpr std::string_view kComputeRcasPipeline = "upscaling-pipeline-sample-rcas";
inline constexpr std::string_view kRasterEasuPipeline = "upscaling-raster-pipeline-sample-easu";
inline constexpr std::string_view kRasterBilinearPipeline = "upscaling-raster-pipeline-sample-bilinear";
inline constexpr std::string_view kRasterRcasPipeline = "upscaling-raster-pipeline-sample-rcas";
inline constexpr std::array<std::string_view, 6> kPipelineNames{kComputeEasuPipeline,    kComputeBilinearPipeline,
                                                                kComputeRcasPipeline,    kRasterEasuPipeline,
                                                                kRasterBilinearPipeline, kRasterRcasPipeline};

inline constexpr std::string_view kComputePassName = "Upscaling compute pass";
inline constexpr std::string_view kRasterPassName = "Upscaling raster pass";
inline constexpr std::string_view kSharpeningPassName = "Upscale - sharpening pass";
inline constexpr std::string_view kIntermediateName = "Upscaled output texture";
inline constexpr std::array<std::string_view, 3> kPassNames{kComputePassName, kRasterPassName, kSharpeningPassName};

// By quality index: "Ultra Quality", "Quality", "Balanced", "Performance".
inline constexpr std::array<std::string_view, 4> kQualityNames{"Ultra Quality", "Quality", "Balanced", "Performance"};
inline constexpr std::array<float, 4> kQualityScales{1.3F, 1.5F, 1.7F, 2.0F};
inline constexpr std::array<std::string_view, 2> kUpscaleModeNames{"Edge-adaptive spatial upsampling",
                                                                   "Bilinear upsampling"};
inline constexpr std::uint8_t kEasu = 0;
inline constexpr std::uint8_t kBilinear = 1;

// Five 16-byte rows of words, the constant data of every FSR 1 pass. The
// upsampling rows hold f32 bits; the RCAS row holds the sharpness as f32 bits
// and as two packed f16.
struct ConstantBlock {
  std::array<std::array<std::uint32_t, 4>, 5> rows{};
  float at(std::size_t row, std::size_t column) const;
};
static_assert(sizeof(ConstantBlock) == 80);

// The EASU constants with the input viewport covering the whole input.
ConstantBlock upsample_constants(float in_width, float in_height, float out_width, float out_height);
// `attenuation` in stops: 0 sharpens most, each further 1.0 halves it.
ConstantBlock rcas_constants(float attenuation);
// IEEE half precision, rounded to nearest even.
std::uint16_t to_half(float value);

// Index of the raster pipeline's description for an output format:
// R8g8b8a8Unorm 0, B8g8r8a8Unorm 1, R10g10b10a2Unorm 2, R11g11b10Ufloat 3.
std::optional<std::uint32_t> raster_variant(tavik_render_backend_api::TextureFormat format);

// One workgroup per 16 x 16 output pixels.
std::array<std::uint32_t, 3> dispatch_size(std::uint32_t out_width, std::uint32_t out_height);

class Fsr1Upscaler {
 public:
  explicit Fsr1Upscaler(std::uint8_t quality) : quality(quality) {}

  // Fills `output` from `colour` with one pass, or two with sharpening.
  void upscale(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
               const tavik_render_graph::RenderGraphTexture& colour,
               const tavik_render_graph::RenderGraphTexture& output) const;
  // The panel inside the "Upscaler" window; edits in place, so it never asks
  // for a new selection and always returns false.
  bool settings_ui();

  std::optional<float> sharpening;  // absent: no sharpening pass
  std::uint8_t upscale_mode = kEasu;
  bool raster = true;
  std::uint8_t quality = 1;  // into kQualityScales
};

}  // namespace tavik_upscaling::fsr1
