#pragma once
// The records the "convert-aces-output" pass reads to take ACEScg data to a
// display or through a look-modification transform. These are the plain
// forms the conversion needs until the post-processing colour management
// supplies its own records under the same upload calls: the output transform
// is the ACEScg-to-display-primaries matrix followed by the display's
// encoding (the sRGB curve, or PQ with 1.0 at 100 cd/m²); the LMT is the
// identity. Uploads are made once per space or variant by the converter's
// caches. Any thread.

#include <tavik_color_space_api/lmt_variant.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>

#include <array>
#include <cstdint>
#include <memory>

#include "tavik_color_space/color_space.hpp"

namespace tavik_color_space {

enum class DisplayEncoding : std::uint32_t { Srgb = 0, Pq = 1 };

// 11 words, packed as the shader reads them.
struct OutputTransformRecord {
  std::array<float, 9> acescg_to_display;  // row-major 3x3
  DisplayEncoding encoding;
  float luminance_scale;  // linear value 1.0 in units of the encoding's peak (PQ: 10,000 cd/m²)
};
static_assert(sizeof(OutputTransformRecord) == 44);

// 12 words: out = matrix * in + offset.
struct LmtRecord {
  std::array<float, 9> matrix;  // row-major 3x3
  std::array<float, 3> offset;
};
static_assert(sizeof(LmtRecord) == 48);

OutputTransformRecord output_transform_record(DisplayColorSpace space);
LmtRecord lmt_record(tavik_color_space_api::LmtVariant variant);

// A storage buffer named "Aces output transform - ACEScg to <name>" holding
// the record of `space`.
std::shared_ptr<tavik_render_backend_api::Buffer> upload_transform_data(tavik_render_backend_api::Device& device,
                                                                        DisplayColorSpace space);
// A storage buffer named "Aces LMT - <variant>" holding the record of `variant`.
std::shared_ptr<tavik_render_backend_api::Buffer> upload_lmt_data(tavik_render_backend_api::Device& device,
                                                                  tavik_color_space_api::LmtVariant variant);

}  // namespace tavik_color_space
