/*
 * Saves one frame under a directory, with a file name built from the export's value and the
 * format's extension. save validates the name, creates the directory, and hands the pixels to
 * write_file, which picks the PNG, EXR or AVIF writer. Each failure stops the sequence and is
 * returned, with a writer's own error chained beneath the target path.
 */
#include <fmt/format.h>

#include <string_view>
#include <system_error>

#include "png.hpp"
#include "tavik_recorder/av1.hpp"
#include "tavik_recorder/export_type.hpp"
#include "tavik_recorder/exr.hpp"
#include "texture_bytes.hpp"

namespace tavik_recorder {

std::string DefaultExportType::debug_text() const {
  return fmt::format("DefaultExportType {{ value: \"{}\" }}", value);
}

std::filesystem::path DefaultExportType::path(const std::filesystem::path& output_directory,
                                              const ImageFormat& format) const {
  // The extension is appended, not substituted: a stem such as "shot.v2" keeps its tail.
  return output_directory / fmt::format("{}.{}", value, format.extension());
}

namespace {

// Keeps the target directly inside the output directory: "a/b" and ".." are refused. The explicit
// length 2 makes the NUL part of the search set; a NUL in the name would end the path early in
// calls that take a C string.
bool is_plain_file_name(std::string_view stem) {
  return !stem.empty() && stem != "." && stem != ".." &&
         stem.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::expected<void, RecorderError> write_file(std::span<const std::byte> pixels, const ImageFormat& format,
                                              const tavik_render_backend_api::TextureCreateDesc& description,
                                              const std::filesystem::path& path) {
  switch (format.kind()) {
    case ImageFormat::Kind::Png:
      if (description.format != TextureFormat::R8g8b8a8Unorm) {
        return std::unexpected(
            RecorderError(fmt::format("PNG frames are R8g8b8a8Unorm, received: {}", description.format)));
      }
      // The PNG writer takes three bytes per texel, so a 2x2 frame shrinks from 16 bytes to 12
      // here.
      return detail::write_png_rgb8(detail::remove_alpha_from_texture(pixels), description.width, description.height,
                                    path);
    case ImageFormat::Kind::Exr: return exr::write_exr(pixels, description, path);
    // The dereference relies on an Avif format carrying a display color space.
    case ImageFormat::Kind::Avif: return av1::encode_avif(pixels, description, *format.avif_color_space(), path);
  }
  return {};
}

}  // namespace

std::expected<void, RecorderError> DefaultExportType::save(
    const std::filesystem::path& output_directory, std::span<const std::byte> pixels, const ImageFormat& format,
    const tavik_render_backend_api::TextureCreateDesc& description) const {
  // Checked before anything touches the disk, so a refused name creates no directory.
  if (!is_plain_file_name(value)) {
    return std::unexpected(RecorderError(
        fmt::format("The export name `{}` is not a plain file name inside `{}`", value, output_directory.string())));
  }
  std::error_code error;
  // A directory that already exists is not an error, so repeated saves into the same place pass.
  std::filesystem::create_directories(output_directory, error);
  if (error) {
    return std::unexpected(RecorderError(fmt::format("Failed to create the directory `{}`", output_directory.string()),
                                         RecorderError(error.message())));
  }
  const std::filesystem::path target = path(output_directory, format);
  if (auto written = write_file(pixels, format, description, target); !written) {
    return std::unexpected(
        RecorderError(fmt::format("Failed to write image to `{}`", target.string()), std::move(written.error())));
  }
  return {};
}

}  // namespace tavik_recorder
