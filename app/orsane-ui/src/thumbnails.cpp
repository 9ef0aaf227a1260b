/*
 * Turns PNG files embedded in the library into textures. thumbnail_of() maps a benchmark kind to
 * an embedded picture, and the texture functions hand its uri to picture_texture with a callback
 * that decodes the bytes. decode_png() reports failure as a message, which embedded_picture()
 * turns into an assertion, since a bad embedded file is a build error and not a runtime condition.
 */
#include "orsane_ui/thumbnails.hpp"

#include <png.h>

#include <fmt/format.h>
#include <algorithm>

#include "tavik_foundation/panic.hpp"

// The PNG files, assembled into the library by its CMakeLists.
extern "C" {
extern const std::uint8_t orsane_thumbnail_raytracing_begin[], orsane_thumbnail_raytracing_end[];
extern const std::uint8_t orsane_thumbnail_pathtracing_begin[], orsane_thumbnail_pathtracing_end[];
extern const std::uint8_t orsane_thumbnail_upscaling_begin[], orsane_thumbnail_upscaling_end[];
extern const std::uint8_t orsane_score_header_begin[], orsane_score_header_end[];
}

namespace orsane_ui {
namespace {

using orsane_core::BenchmarkKind;

// Far above the thumbnails' 440 × 248, far below what would strain memory.
constexpr std::uint32_t kMaxSide = 4096;

const Thumbnail kRayTracing{"bytes://../../assets/thumbnails/raytracing.png",
                            {orsane_thumbnail_raytracing_begin, orsane_thumbnail_raytracing_end}};
const Thumbnail kPathTracing{"bytes://../../assets/thumbnails/pathtracing.png",
                             {orsane_thumbnail_pathtracing_begin, orsane_thumbnail_pathtracing_end}};
const Thumbnail kUpscaling{"bytes://../../assets/thumbnails/upscaling.png",
                           {orsane_thumbnail_upscaling_begin, orsane_thumbnail_upscaling_end}};
const Thumbnail kScoreHeader{"bytes://../../assets/score-header/results.png",
                             {orsane_score_header_begin, orsane_score_header_end}};

tavik_interface::Picture embedded_picture(const Thumbnail& thumbnail) {
  auto picture = decode_png(thumbnail.png);
  TAVIK_ASSERT(picture.has_value(), "valid embedded image: {}: {}", thumbnail.uri, picture.error());
  return std::move(*picture);
}

}  // namespace

Thumbnail thumbnail_of(BenchmarkKind kind) {
  // There is no default case, so a compiler can warn about a kind without a picture; the return
  // below serves values outside the enumeration. Two upscaling kinds borrow the ray and path
  // tracing pictures.
  switch (kind) {
    case BenchmarkKind::RayTracingInline:
    case BenchmarkKind::RayTracingPipeline:
    case BenchmarkKind::Nrc:
    case BenchmarkKind::UpscalingBrenholdBackToBack: return kRayTracing;
    case BenchmarkKind::PathTracingInline:
    case BenchmarkKind::PathTracingPipeline:
    case BenchmarkKind::PathTracingWorkGraph:
    case BenchmarkKind::UpscalingBrenholdPowerEfficiency: return kPathTracing;
    case BenchmarkKind::Upscaling:
    case BenchmarkKind::UpscalingBrenholdToggleMode:
    case BenchmarkKind::UpscalingBrenholdImageQuality: return kUpscaling;
  }
  return kRayTracing;
}

std::expected<tavik_interface::Picture, std::string> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  // Checked after the header is read but before the buffer is allocated, so a huge claimed size
  // costs no memory. At the limit the buffer takes 4096 × 4096 × 4 bytes, 64 MiB.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    const std::string message = fmt::format("a {}x{} picture is out of bounds", image.width, image.height);
    png_image_free(&image);
    return std::unexpected(message);
  }
  // PNG_IMAGE_SIZE depends on the format, so this comes first. A 440 × 248 picture needs 436,480
  // bytes.
  image.format = PNG_FORMAT_RGBA;
  tavik_interface::Picture picture{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, matching the buffer. On success libpng frees its
  // own state, so png_image_free is called only on the failing paths.
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return picture;
}

tavik_interface::Picture desaturated(tavik_interface::Picture picture) {
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    std::uint8_t* pixel = &picture.rgba[i];
    if (pixel[3] == 0) continue;
    // Taken before the loop overwrites the channels. Each channel keeps 20 % of itself and takes
    // 80 % of the luma: pure red (255, 0, 0) has a luma of about 76.2 and becomes (111, 60, 60).
    const float luma = 0.299F * pixel[0] + 0.587F * pixel[1] + 0.114F * pixel[2];
    for (int c = 0; c < 3; ++c) {
      pixel[c] = static_cast<std::uint8_t>(std::clamp(0.2F * pixel[c] + 0.8F * luma, 0.0F, 255.0F));
    }
  }
  return picture;
}

tavik_interface::TextureId thumbnail_texture(BenchmarkKind kind, bool enabled) {
  // The reference keeps the returned temporary alive until this function ends. The callbacks
  // capture it by reference, so they are valid no longer than that.
  const Thumbnail& thumbnail = thumbnail_of(kind);
  if (enabled) return tavik_interface::picture_texture(thumbnail.uri, [&] { return embedded_picture(thumbnail); });
  // A name of its own keeps the desaturated variant apart from the coloured one.
  return tavik_interface::picture_texture(fmt::format("desaturated_{}_80", thumbnail.uri),
                                          [&] { return desaturated(embedded_picture(thumbnail)); });
}

tavik_interface::TextureId score_header_texture() {
  return tavik_interface::picture_texture(kScoreHeader.uri, [] { return embedded_picture(kScoreHeader); });
}

}  // namespace orsane_ui
