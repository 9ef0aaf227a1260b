#pragma once
// Turns super-compressed textures (Basis Universal files holding UASTC 4x4 or
// ETC1S data) into the block formats a GPU samples: BC4, BC5, BC7, ETC1 (as
// ETC2 RGB) and ETC2 EAC RGBA, level by level, in the linear upload layout
// (levels at 512-byte multiples, block rows at 256-byte multiples).
//
// The texture streamer calls `transcode` on its IO threads. It keeps no state
// between calls and may run on any number of threads at once. The file is
// outside data: whatever its bytes, the result is an image or a
// `TranscodeError`, never a crash.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_texture_transcode {

using tavik_render_backend_api_types::TextureFormat;

struct TextureImage {
  std::string name;
  std::vector<std::uint8_t> data;
  TextureFormat format;
  std::uint32_t width = 0;   // texels of level 0
  std::uint32_t height = 0;  // texels of level 0
  std::uint32_t mip_levels = 0;
};

struct TranscodeError {
  enum class Kind : std::uint8_t {
    // Not super-compressed and not already in the target format.
    SourceNotSuperCompressed,
    // The target is not one of the supported block formats.
    TranscodeSourceFormatUnsupported,
    // The data is no Basis Universal file the transcoder can start on
    // (unreadable header or codebooks, or no levels).
    TranscodingFailed,
    // A level failed; `text` is "Image level not found" (a level is missing)
    // or "Transcode failed" (its blocks cannot be decoded, or its size is not
    // the image record's).
    ExternalLibraryError,
  };
  Kind kind;
  TextureFormat source;     // meaningful for SourceNotSuperCompressed
  std::string_view text;    // meaningful for ExternalLibraryError
  std::string_view detail;  // why the file was refused, for logs; may be empty

  // The variant's name ("TranscodingFailed").
  std::string_view name() const;
};

// Either the caller's image, handed back untouched, or a new image.
class TranscodedImage {
 public:
  static TranscodedImage borrowed(const TextureImage& image) { return TranscodedImage(&image); }
  static TranscodedImage owned(TextureImage image) { return TranscodedImage(std::move(image)); }

  bool is_borrowed() const { return std::holds_alternative<const TextureImage*>(image_); }
  const TextureImage& image() const {
    return is_borrowed() ? *std::get<const TextureImage*>(image_) : std::get<TextureImage>(image_);
  }
  // The new image; the borrowed one is copied.
  TextureImage into_owned() &&;

 private:
  explicit TranscodedImage(std::variant<const TextureImage*, TextureImage> image) : image_(std::move(image)) {}
  std::variant<const TextureImage*, TextureImage> image_;
};

// Hands back `image` when it is already in `target` (no copy), transcodes a
// `SuperCompressed` image into a supported `Compressed` target, and fails
// otherwise. The result's `mip_levels` is the file's level count. A borrowed
// result refers to `image`, which must outlive it.
std::expected<TranscodedImage, TranscodeError> transcode(const TextureImage& image, TextureFormat target);

// The texels a super-compressed image decodes to, as `target`
// (`R8g8b8a8Unorm` or `R8g8b8a8UnormSrgb`: the same bytes), every level in the
// upload layout: for devices that sample no block formats. Other sources are
// `SourceNotSuperCompressed`, other targets `TranscodeSourceFormatUnsupported`;
// a broken file fails as `transcode` does.
std::expected<TextureImage, TranscodeError> decode_to_rgba8(const TextureImage& image, TextureFormat target);

}  // namespace tavik_texture_transcode

template <>
struct fmt::formatter<tavik_texture_transcode::TranscodeError> : fmt::formatter<std::string_view> {
  auto format(const tavik_texture_transcode::TranscodeError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.name(), ctx);
  }
};
