/*
 * Turns raw texture bytes into the packed layouts the image writers expect, by dropping row
 * padding or the fourth byte of each texel. Both functions return new vectors and leave their
 * input unchanged.
 */
#include "texture_bytes.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavik_recorder::detail {

std::expected<std::vector<std::byte>, std::string> remove_padding_from_texture(
    const tavik_render_backend_api::TextureCreateDesc& description, std::span<const std::byte> readback) {
  const auto format = description.format;
  const std::uint64_t row_bytes = format.row_size_in_bytes(description.width);
  const std::uint64_t pitch = format.aligned_row_pitch(description.width);
  const std::uint64_t rows = description.height;
  // The last row needs no padding after it. With 400-byte rows, a pitch of 512 and 3 rows, 512 * 2
  // + 400 = 1424 bytes are enough, and 1200 remain once packed.
  const std::uint64_t needed = rows == 0 ? 0 : pitch * (rows - 1) + row_bytes;
  if (readback.size() < needed) {
    return std::unexpected(fmt::format("Read-back of {} bytes is shorter than the {} bytes of a {}x{} {} image",
                                       readback.size(), needed, description.width, description.height, format));
  }
  std::vector<std::byte> packed(row_bytes * rows);
  for (std::uint64_t y = 0; y < rows; ++y) {
    std::copy_n(readback.begin() + static_cast<std::ptrdiff_t>(y * pitch), row_bytes,
                packed.begin() + static_cast<std::ptrdiff_t>(y * row_bytes));
  }
  return packed;
}

std::vector<std::byte> remove_alpha_from_texture(std::span<const std::byte> rgba) {
  std::vector<std::byte> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  // An incomplete texel at the end is dropped: 10 bytes hold two texels and give 6.
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return rgb;
}

}  // namespace tavik_recorder::detail
