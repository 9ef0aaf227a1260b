#pragma once
// `TextureDataConverter` records the GPU passes that turn a rendered texture
// into the texture data an export needs: "convert-aces-output" (display or
// scene encoding, LMT, red/blue exchange, integer targets) and, for Y, Cb, Cr
// targets, "ycbcr-conversion". Frame captures own one converter each and
// reuse it across frames: it keeps the uploaded output-transform and LMT
// records. Render thread only. Nothing is submitted; the returned texture is
// valid once the caller's submission of the command buffer has run.

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/texture_data_format.hpp"

namespace tavik_color_space {

// The constant record of "ycbcr-conversion", in the buffer "RGB to YCbCr conversion data".
struct YcbcrConversionData {
  float matrix_coefficients[2];  // Kr, Kb
  std::uint32_t bit_depth;
};
static_assert(sizeof(YcbcrConversionData) == 12);

// Kr, Kb of the display's matrix: BT.2020 for Hdr10, BT.709 otherwise; 10 bits.
YcbcrConversionData ycbcr_conversion_data(DisplayColorSpace space);

class TextureDataConverter {
 public:
  // Records the conversion of `source` (holding `source_format` data) into
  // `target_format` data and returns the texture that will hold it. Refused
  // with a message, before anything is recorded, when the conversion is not
  // supported (`TextureDataFormat::validate_conversion`, and a Y, Cb, Cr
  // target in a scene-referred space).
  std::expected<std::shared_ptr<tavik_render_backend_api::Texture>, std::string> convert_colors(
      tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer,
      const tavik_shader_database::ShaderPipelineSource& pipelines,
      const std::shared_ptr<tavik_render_backend_api::Texture>& source, const TextureDataFormat& source_format,
      const TextureDataFormat& target_format);

  // Uploaded records, for the caches' users and tests.
  std::size_t cached_transform_count() const { return transform_data_.size(); }
  std::size_t cached_lmt_count() const { return lmt_data_.size(); }

 private:
  // The word buffer of the cached upload; the cache keeps its tables alive.
  std::expected<std::shared_ptr<tavik_render_backend_api::Buffer>, std::string> transform_data(
      tavik_render_backend_api::Device& device, DisplayColorSpace space);
  std::expected<std::shared_ptr<tavik_render_backend_api::Buffer>, std::string> lmt_data(
      tavik_render_backend_api::Device& device, LmtVariant variant);

  std::map<std::uint32_t, ColorTransformGpuData> transform_data_;
  std::map<LmtVariant, ColorTransformGpuData> lmt_data_;
};

}  // namespace tavik_color_space
