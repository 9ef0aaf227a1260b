#pragma once
// What a recorded frame becomes on disk: PNG, OpenEXR in a chosen colour
// space, or AVIF for a display. Each choice needs its frame in one texture
// format (and one kind of texture data); the recorder checks the format
// before it copies a frame, and frame captures convert to the data
// description beforehand (tavik_color_space::TextureDataConverter). Pure values.

#include <tavik_color_space/color_space.hpp>
#include <tavik_color_space/texture_data_format.hpp>
#include <tavik_render_backend_api_types/texture_format.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavik_recorder {

using tavik_color_space::ColorSpace;
using tavik_color_space::DisplayColorSpace;
using tavik_color_space::TextureDataFormat;
using tavik_render_backend_api_types::TextureFormat;

class ImageFormat {
 public:
  enum class Kind : std::uint8_t { Png = 0, Exr = 1, Avif = 2 };

  // 8-bit RGB; pixels in the display space Srgb.
  static ImageFormat png() { return ImageFormat(Kind::Png, tavik_color_space::kAcesCg); }
  // Pixel values in `space`; the file carries no colour attribute.
  static ImageFormat exr(ColorSpace space) { return ImageFormat(Kind::Exr, space); }
  // 10-bit 4:4:4 Y, Cb, Cr with the colour codes of `space`.
  static ImageFormat avif(DisplayColorSpace space) {
    return ImageFormat(Kind::Avif, ColorSpace::display_referred(space));
  }

  Kind kind() const { return kind_; }
  std::optional<ColorSpace> exr_color_space() const {
    return kind_ == Kind::Exr ? std::optional(space_) : std::nullopt;
  }
  std::optional<DisplayColorSpace> avif_color_space() const {
    return kind_ == Kind::Avif ? space_.display() : std::nullopt;
  }

  // "png", "exr", "avif".
  std::string_view extension() const;
  // "Png", "Exr(SceneReferred(AcesCg))", "Avif(Hdr10)".
  std::string debug_text() const;

  // The texture format a frame must be in when it is enqueued, given the
  // format the renderer produced; a message for sources that cannot be exported.
  std::expected<TextureFormat, std::string> required_texture_format(TextureFormat source) const;
  // The texture data to convert to: the required format; Srgb for PNG, the
  // template's space for EXR, the template's display space (Hdr10 for a
  // scene-referred one) for AVIF; Y, Cb, Cr for AVIF, RGB otherwise; the
  // template's LMT.
  std::expected<TextureDataFormat, std::string> required_texture_data_format(
      const TextureDataFormat& template_format) const;

  friend bool operator==(const ImageFormat& a, const ImageFormat& b) {
    return a.kind_ == b.kind_ && (a.kind_ == Kind::Png || a.space_ == b.space_);
  }

 private:
  ImageFormat(Kind kind, ColorSpace space) : kind_(kind), space_(space) {}
  Kind kind_;
  ColorSpace space_;  // read for Exr and Avif only
};

}  // namespace tavik_recorder
