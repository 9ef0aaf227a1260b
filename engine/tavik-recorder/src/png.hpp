#pragma once
// 8-bit RGB PNG output through libpng.

#include <tavik_foundation/chained_error.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace tavik_recorder::detail {

// `rgb` holds width x height packed RGB8 texels.
std::expected<void, tavik_foundation::ChainedError> write_png_rgb8(std::span<const std::byte> rgb, std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   const std::filesystem::path& path);

}  // namespace tavik_recorder::detail
