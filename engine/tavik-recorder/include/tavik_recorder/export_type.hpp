#pragma once
// What a recorded frame becomes: an export value, moved in with the frame on
// the render thread and saved on a recorder IO thread. `DefaultExportType`
// writes the frame under a file stem as PNG, OpenEXR or AVIF; frame captures,
// photo mode and the grading export use it. `save` of one recorder may run
// for two frames at once, on two threads.

#include <tavik_foundation/chained_error.hpp>
#include <tavik_render_backend_api/resource_desc.hpp>

#include <concepts>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tavik_recorder/image_format.hpp"

namespace tavik_recorder {

using RecorderError = tavik_foundation::ChainedError;

// `pixels` is the tightly packed frame (no row padding) in the texture format
// of `description`.
template <typename T>
concept ExportType = std::movable<T> && requires(const T& value, const std::filesystem::path& output_directory,
                                                 std::span<const std::byte> pixels, const ImageFormat& format,
                                                 const tavik_render_backend_api::TextureCreateDesc& description) {
  { value.debug_text() } -> std::convertible_to<std::string>;
  { value.save(output_directory, pixels, format, description) } -> std::same_as<std::expected<void, RecorderError>>;
};

struct DefaultExportType {
  std::string value;  // the file stem

  // "DefaultExportType { value: \"<stem>\" }".
  std::string debug_text() const;
  // The path a frame of `format` is written to: the output directory, the stem
  // as given (dots included) and the format's extension.
  std::filesystem::path path(const std::filesystem::path& output_directory, const ImageFormat& format) const;
  // Creates the output directory with its parents, then writes the file
  // (replacing an earlier one). Errors name the file. A stem that is not a
  // plain file name (empty, ".", "..", or holding a '/' or a NUL) is refused,
  // so nothing is written outside the output directory.
  std::expected<void, RecorderError> save(const std::filesystem::path& output_directory,
                                          std::span<const std::byte> pixels, const ImageFormat& format,
                                          const tavik_render_backend_api::TextureCreateDesc& description) const;
};

}  // namespace tavik_recorder
