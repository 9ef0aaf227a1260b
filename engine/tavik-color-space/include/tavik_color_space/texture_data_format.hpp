#pragma once
// What texture data is, independent of any texture: its texel format, the
// colour space its values are in, the order or model of its channels and the
// look-modification transform already applied to it. Frame captures compare
// the description a file format needs with the one they have and convert
// only when the two differ (texture_data_converter.hpp). Plain values.

#include <tavik_color_space_api/lmt_variant.hpp>
#include <tavik_render_backend_api_types/texture_format.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tavik_color_space/color_space.hpp"

namespace tavik_color_space {

using tavik_color_space_api::LmtVariant;
using tavik_render_backend_api_types::TextureFormat;

enum class ColorModel : std::uint8_t { Rgb = 0, Bgr = 1, YCbCr = 2 };

struct TextureDataFormat {
  TextureFormat format;
  ColorSpace color_space = kAcesCg;
  ColorModel color_model = ColorModel::Rgb;
  std::optional<LmtVariant> lmt;

  // Formats compare with their sub-format; colour spaces by their value; an
  // absent LMT equals only an absent LMT.
  bool eq(const TextureDataFormat& other) const { return *this == other; }
  friend bool operator==(const TextureDataFormat&, const TextureDataFormat&) = default;

  // Whether the converter can turn `source` data into `target` data; the first
  // rule broken, as its message.
  static std::expected<void, std::string> validate_conversion(const TextureDataFormat& source,
                                                              const TextureDataFormat& target);
};

}  // namespace tavik_color_space
