/*
 * Decides whether one texture description can be converted into another and reports the first rule
 * that fails as text. convert_colors calls it before doing anything else and relies on what it
 * rules out.
 */
#include "tavik_color_space/texture_data_format.hpp"

#include <fmt/format.h>

namespace tavik_color_space {

std::expected<void, std::string> TextureDataFormat::validate_conversion(const TextureDataFormat& source,
                                                                        const TextureDataFormat& target) {
  // Adding an LMT to a source without one is allowed; removing or changing one is not.
  if (source.lmt && source.lmt != target.lmt) {
    return std::unexpected(std::string("LMT conversion is currently not implemented yet."));
  }
  if (target.color_model == ColorModel::Bgr && source.color_model != ColorModel::Bgr) {
    return std::unexpected(std::string("color model conversions to BGR are currently not supported."));
  }
  // Equal spaces pass whatever they are, so an Srgb texture can still change its format.
  if (source.color_space != kAcesCg && source.color_space != target.color_space) {
    return std::unexpected(fmt::format(
        "Color space conversions are currently only supported from the ACEScg color space. Tried to convert from {} "
        "to {}",
        source.color_space.name(), target.color_space.name()));
  }
  if (source.color_model == ColorModel::Bgr && source.format != TextureFormat::B8g8r8a8Unorm) {
    return std::unexpected(
        std::string("When the input color model is specified to be BGR the texture format is assumed to be "
                    "TextureFormat::B8g8r8a8Unorm"));
  }
  return {};
}

}  // namespace tavik_color_space
