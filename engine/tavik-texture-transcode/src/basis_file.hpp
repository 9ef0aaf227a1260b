#pragma once
// The container of a Basis Universal file: its header and the table of slices
// (one per mip level of an image, two for ETC1S images with alpha). Every
// offset and size is checked against the file before anything is read.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace tavik_texture_transcode {

enum class BasisTextureFormat : std::uint8_t { Etc1s = 0, Uastc4x4 = 1 };

struct BasisSlice {
  std::uint32_t image_index = 0;
  std::uint32_t level_index = 0;
  bool is_alpha = false;
  std::uint32_t width = 0;  // texels
  std::uint32_t height = 0;
  std::uint32_t blocks_x = 0;
  std::uint32_t blocks_y = 0;
  std::span<const std::uint8_t> data;
};

struct BasisFile {
  BasisTextureFormat format = BasisTextureFormat::Etc1s;
  bool has_alpha_slices = false;
  std::uint32_t endpoint_count = 0;
  std::uint32_t selector_count = 0;
  std::span<const std::uint8_t> endpoint_codebook;
  std::span<const std::uint8_t> selector_codebook;
  std::span<const std::uint8_t> tables;
  std::vector<BasisSlice> slices;

  // Levels of image 0 (0 when it has none).
  std::uint32_t level_count() const;
  // The colour slice (or alpha slice) of image 0 at `level`; nullptr if absent.
  const BasisSlice* find_slice(std::uint32_t level, bool alpha) const;
};

// Reads the container; the error text says what is wrong, for logs.
std::expected<BasisFile, std::string_view> open_basis_file(std::span<const std::uint8_t> bytes);

}  // namespace tavik_texture_transcode
