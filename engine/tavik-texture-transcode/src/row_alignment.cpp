#include "row_alignment.hpp"

#include <algorithm>

#include "tavik_foundation/panic.hpp"

namespace tavik_texture_transcode {

std::vector<std::uint8_t> align_level_rows(std::vector<std::uint8_t> level, std::uint32_t width, std::uint32_t height,
                                           tavik_render_backend_api_types::TextureFormat format) {
  const bool blocks = format.is_block_compressed();
  const std::uint64_t rows = blocks ? (std::uint64_t{height} + 3) / 4 : height;
  const std::uint64_t row_bytes = format.row_size_in_bytes(width);
  const std::uint64_t pitch = format.aligned_row_pitch(width);
  if (rows <= 1 || row_bytes % tavik_render_backend_api_types::kTextureRowPitchAlignment == 0) return level;
  TAVIK_ASSERT_EQ(level.size(), rows * row_bytes);
  std::vector<std::uint8_t> aligned(pitch * (rows - 1) + row_bytes, 0);
  for (std::uint64_t row = 0; row < rows; ++row) {
    std::copy_n(level.begin() + static_cast<std::ptrdiff_t>(row * row_bytes), row_bytes,
                aligned.begin() + static_cast<std::ptrdiff_t>(row * pitch));
  }
  return aligned;
}

}  // namespace tavik_texture_transcode
