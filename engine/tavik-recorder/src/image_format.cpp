#include "tavik_recorder/image_format.hpp"

#include <fmt/format.h>

namespace tavik_recorder {

using tavik_color_space::ColorModel;
using Kind = TextureFormat::Kind;

std::string_view ImageFormat::extension() const {
  switch (kind_) {
    case Kind::Png: return "png";
    case Kind::Exr: return "exr";
    case Kind::Avif: return "avif";
  }
  return "png";
}

std::string ImageFormat::debug_text() const {
  switch (kind_) {
    case Kind::Png: return "Png";
    case Kind::Exr: return fmt::format("Exr({})", space_.debug_text());
    case Kind::Avif: return fmt::format("Avif({})", tavik_color_space::debug_name(*space_.display()));
  }
  return "Png";
}

namespace {

// Integer sources keep exact integers as 32-bit unsigned samples; every
// normalised or float source becomes half floats. 10-bit unsigned-normalised
// data is normalised like 8- or 16-bit data, so it takes the half-float road
// too: its raw bits would not fit the 32-bit integer layout the writer reads.
std::expected<TextureFormat, std::string> required_exr_format(TextureFormat source) {
  // Depth formats are refused before the channel query, which has no answer for them.
  switch (source.kind()) {
    case Kind::D32Float:
    case Kind::D32FloatS8x24Uint:
      return std::unexpected(fmt::format("Depth textures cannot be exported as EXR, received: {}", source));
    default: break;
  }
  const auto channels = source.channel_count();
  if (!channels) return std::unexpected(std::string(channels.error().reason));
  if (source.block_size_in_bytes() / *channels < 1) {
    return std::unexpected(
        fmt::format("Textures with less than one byte per channel cannot be exported as EXR, received: {}", source));
  }
  switch (source.kind()) {
    case Kind::R8Uint:
    case Kind::R16Uint:
    case Kind::R16g16Uint:
    case Kind::R32Uint:
    case Kind::R32Sint:
    case Kind::R32g32Uint:
    case Kind::R16g16b16a16Uint:
    case Kind::R32g32b32a32Uint: return TextureFormat::R32g32b32a32Uint;
    default: return TextureFormat::R16g16b16a16Sfloat;
  }
}

}  // namespace

std::expected<TextureFormat, std::string> ImageFormat::required_texture_format(TextureFormat source) const {
  switch (kind_) {
    case Kind::Png: return TextureFormat::R8g8b8a8Unorm;
    case Kind::Avif: return TextureFormat::R16g16b16a16Uint;
    case Kind::Exr: return required_exr_format(source);
  }
  return TextureFormat::R8g8b8a8Unorm;
}

std::expected<TextureDataFormat, std::string> ImageFormat::required_texture_data_format(
    const TextureDataFormat& template_format) const {
  auto format = required_texture_format(template_format.format);
  if (!format) return std::unexpected(std::move(format.error()));
  TextureDataFormat required = template_format;
  required.format = *format;
  switch (kind_) {
    case Kind::Png:
      required.color_space = ColorSpace::display_referred(DisplayColorSpace::Srgb);
      required.color_model = ColorModel::Rgb;
      break;
    case Kind::Exr: required.color_model = ColorModel::Rgb; break;
    case Kind::Avif:
      if (!template_format.color_space.is_display_referred()) {
        required.color_space = ColorSpace::display_referred(DisplayColorSpace::Hdr10);
      }
      required.color_model = ColorModel::YCbCr;
      break;
  }
  return required;
}

}  // namespace tavik_recorder
